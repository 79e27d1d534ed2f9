#pragma once
// Runs real programs in real X windows and drives them the way a person would:
// pointer and keys go through the XTest extension, the picture is read back
// with XGetImage. Works with any X server; the game's tests use Xvfb.
//
//   ChildProcess  a launched program in its own process group, output captured
//   XConnection   the test's own connection to the display, window lookup
//   Image         a captured picture of one window
//   XWindow       one top-level window: geometry, input, capture, close request
//   GuiTest       fixture that launches games and always cleans them up
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Xlib's own header is kept out of here: its macros (None, Bool) break gtest.
struct _XDisplay;

namespace gui {

using Display = ::_XDisplay;
using Window = unsigned long;  // an XID

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// Each channel within tol of the other's; for blended colours only.
bool near(const Rgb& a, const Rgb& b, int tol);

struct Point {
    int x = 0;
    int y = 0;
};

// One picture of a window's icon (_NET_WM_ICON): 0xAARRGGBB, rows top-down.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<unsigned> argb;
    unsigned at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

class ChildProcess {
public:
    // Starts path with args, in a new process group, stdin from /dev/null and
    // stdout and stderr into one temporary file; `env` entries ("NAME=value") replace
    // those of the same name. Throws on fork failure.
    explicit ChildProcess(const std::string& path, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Exit code, or 128 + signal number for a killed process; none on time-out.
    std::optional<int> wait_exit(Millis timeout);
    // SIGKILL to the whole group, then reaps. Safe to call more than once.
    void kill_group();
    // Everything the process has written so far to stdout and stderr.
    std::string output() const;

private:
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_path_;
};

class Image {
public:
    Image(int width, int height, std::vector<Rgb> pixels);
    int width() const { return width_; }
    int height() const { return height_; }
    // Out-of-range points read as (-1, -1, -1), which matches no colour.
    Rgb at(int x, int y) const;
    Rgb at(Point p) const { return at(p.x, p.y); }
    bool save_ppm(const std::string& path) const;

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

class XConnection {
public:
    XConnection();  // opens $DISPLAY; check ok() before use
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const { return display_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    Display* display() const { return display_; }

    // A viewable window titled title whose _NET_WM_PID is pid (any, for pid 0), searched
    // through the whole tree under the root (there may be no window manager). 0 when none
    // shows up within timeout.
    Window find_window(pid_t pid, std::string_view title, Millis timeout) const;
    // Replaces the X resources (RESOURCE_MANAGER on the root window), as xrdb does.
    void set_resources(const std::string& text) const;
    // True once a window manager manages the screen: it has put its check window and the
    // list of the windows it manages on the root (_NET_SUPPORTING_WM_CHECK and
    // _NET_CLIENT_LIST), as EWMH asks.
    bool window_manager_running() const;

private:
    Display* display_ = nullptr;
    std::string error_;
};

class XWindow {
public:
    XWindow(Display* display, Window window) : display_(display), window_(window) {}

    Window id() const { return window_; }
    // _NET_WM_NAME when set, else WM_NAME.
    std::string title() const;
    Point size() const;
    Point origin() const;  // top-left corner in root coordinates
    // The smallest and the largest size the window asks a window manager for
    // (WM_NORMAL_HINTS); none when it sets no such limits.
    std::optional<std::pair<Point, Point>> size_limits() const;
    // The smallest size alone, for a window that sets no largest one.
    std::optional<Point> minimum_size() const;
    bool exists() const;
    // Every picture in the window's _NET_WM_ICON; empty when it sets none or sets it badly.
    std::vector<WindowIcon> icons() const;
    // Places the window (there is no window manager to do it) and waits until it is there.
    bool move_to(Point root_pos, Millis timeout = 2s);
    // Resizes the window as a window manager would for a drag of its edge, and waits
    // until it has that size.
    bool resize(Point size, Millis timeout = 2s);

    // Real input through XTest. Points are window-relative. Each call syncs with
    // the server and then pauses for a few frames (kFrameSettle, kInputSettle);
    // what the input changes on screen is to be awaited with wait_until.
    void pointer_to(Point p);
    // The same without the pause, for timing how soon the picture follows.
    void move_pointer(Point p);
    void click(Point p, unsigned button = 1);
    // A press at `from`, the pointer carried to `to` in a few steps a frame apart, and the
    // release there: a drag, as a touch screen's swipe reaches the game too.
    void drag(Point from, Point to, unsigned button = 1);
    void press_key(unsigned long keysym);
    // A key pressed while a modifier (Control_L, Shift_L) is held.
    void press_chord(unsigned long modifier, unsigned long keysym);
    // The same without the pauses, for timing what the picture shows a given time after it.
    void tap_key(unsigned long keysym);
    // ASCII letters, digits and punctuation, with Shift where the keymap needs it.
    void type_text(std::string_view text);
    void focus();
    // WM_DELETE_WINDOW through WM_PROTOCOLS, as a window manager sends it.
    void request_close();
    // Unmaps or maps the window, as minimising and restoring do, and waits until it is so.
    bool set_mapped(bool mapped, Millis timeout = 2s);

    std::optional<Image> capture() const;
    // One request for the part of `size` at `from` alone, which a frame cannot tear: a
    // picture of the whole window's size, black outside that part. Cheap enough to sample
    // a motion densely.
    std::optional<Image> capture(Point from, Point size) const;
    std::optional<Rgb> pixel(Point p) const;
    // Captures repeatedly until pred holds or timeout passes; the last capture
    // is kept in *last when given.
    bool wait_until(const std::function<bool(const Image&)>& pred, Millis timeout = 5s,
                    std::optional<Image>* last = nullptr) const;
    bool wait_for_pixel(Point p, Rgb colour, Millis timeout = 5s) const;

private:
    void key_event(unsigned keycode, bool down);
    void stroke_key(unsigned long keysym, Millis held);
    void settle(Millis pause) const;

    Display* display_;
    Window window_;
};

// Another client's window of one colour over part of the screen, as long as it lives:
// whatever it covers has to be painted again once it is gone.
class Cover {
public:
    Cover(Display* display, Point root_pos, Point size, Rgb colour);
    ~Cover();
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    // Waits until the screen shows the cover's colour at its centre: what was under it is
    // gone from the screen.
    bool covers(Millis timeout = 2s) const;

private:
    Display* display_;
    Window window_ = 0;
    Point centre_;
    Rgb colour_;
};

// Frames run at 60 per second. The game samples the pointer at the start of a
// frame, so a button press must come a few frames after the motion it needs.
inline constexpr Millis kFrameSettle{100};
// After a press or a key: time for the game to have handled it. Checks of the
// picture poll anyway; this only keeps successive inputs in separate frames.
inline constexpr Millis kInputSettle{35};

// A game launched by GuiTest: the process and its window.
struct RunningGame {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<XWindow> window;
};

// Launches games and kills whatever is still running at the end of the test.
// When a test fails, each game's picture goes to /tmp/<suite>.<test>-<n>.ppm
// and its output is printed.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts binary, finds its window and moves it to slot n at (640 n, 0), by
    // default the next one, so that several games never cover each other (a
    // covered part of a window cannot be read back). Fails the test and returns
    // null when no window comes up.
    // Each game gets a home of its own (HOME and the XDG folders) inside the test's
    // temporary folder, unless `home` names one: games given the same home share what
    // they keep between runs.
    RunningGame* launch(const std::string& binary, int slot = -1, Millis timeout = 10s,
                        const std::vector<std::string>& args = {}, std::string home = {});
    // The same for a command whose program ends by executing the game in its own process
    // (env, ip netns exec, unshare), so that the window still names the process started;
    // or, with `window_of_a_child`, starts the game as a process of its own: then the only
    // window of that title on the display is taken.
    RunningGame* launch_command(const std::vector<std::string>& command, int slot = -1, Millis timeout = 10s,
                                std::string home = {}, bool window_of_a_child = false);

    // A new empty folder inside the test's temporary folder.
    std::string new_home();
    // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME inside `home`.
    static std::vector<std::string> home_environment(const std::string& home);

    static XConnection& x();
    std::vector<std::unique_ptr<RunningGame>> games_;
    std::string scratch_;  // removed after the test
};

}  // namespace gui
