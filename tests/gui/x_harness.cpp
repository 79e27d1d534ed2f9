/*
 * Drives a real program through an X display and looks at what it draws, for GUI tests. GuiTest
 * launches a command as a ChildProcess in a process group of its own, finds its window by pid and
 * title over the one shared XConnection, and puts it in a slot on the screen as an XWindow. A test
 * then sends input through XTest and polls captured pictures until the expected one shows or a
 * timeout passes. Since the window can vanish at any moment, X errors are counted rather than
 * fatal. TearDown saves pictures and output of a failed test before it kills the games and removes
 * their scratch directory.
 */
#include "gui/x_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;

// A window that vanishes between a lookup and a request (the game just quit)
// must not end the test program, which is what Xlib's default handler does.
int x_error_count = 0;
// Xlib ignores the returned value. The count is all that without_x_error has to go by, so the
// handler must stay installed for it to work.
int on_x_error(Display*, XErrorEvent*) {
    ++x_error_count;
    return 0;
}

// Runs f and tells whether the server reported an error for it.
template <class F>
bool without_x_error(Display* display, F&& f) {
    // Requests are buffered and their errors come back later. This first sync brings in the errors
    // of earlier requests, so that they count before f and not against it.
    XSync(display, False);
    const int before = x_error_count;
    f();
    // Waits until the server has handled what f sent; without it an error of f would arrive after
    // the comparison below.
    XSync(display, False);
    return x_error_count == before;
}

// Reads at most 4096 bytes, as the length of 1024 counts 32-bit units. Gives nullopt when the
// window lacks the property or its items are not bytes.
std::optional<std::string> text_property(Display* display, Window window, const char* name,
                                         Atom type) {
    Atom atom = XInternAtom(display, name, False);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actual_type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    // The request also succeeds for a property that is not there; the type is None then.
    if (actual_type != None && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

// The pid the program itself wrote on its window, or nullopt if it wrote none.
std::optional<long> window_pid(Display* display, Window window) {
    Atom atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &actual_type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<long> pid;
    // Xlib hands a 32-bit item over as a long, even where a long has 64 bits, so the data must be
    // read as one.
    if (format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

// The UTF-8 name wins over the older WM_NAME, which serves as the fallback. A window with neither
// has an empty title.
std::string window_title(Display* display, Window window) {
    if (auto name = text_property(display, window, "_NET_WM_NAME",
                                  XInternAtom(display, "UTF8_STRING", False))) {
        return *name;
    }
    return text_property(display, window, "WM_NAME", AnyPropertyType).value_or("");
}

// IsViewable needs the ancestors mapped too, so a mapped window inside an unmapped frame does not
// count.
bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Depth first through the window tree, because a window manager puts a program's window inside a
// frame of its own and it is then no direct child of the root. A pid of 0 matches any process.
// Gives 0 when nothing fits, also when the parent vanished meanwhile.
Window search(Display* display, Window parent, long pid, std::string_view title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        Window w = children[i];
        if ((pid == 0 || window_pid(display, w) == pid) && window_title(display, w) == title &&
            viewable(display, w)) {
            found = w;
        } else {
            found = search(display, w, pid, title);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Number of zero bits below the mask: 0xff00 gives 8. An empty mask gives 0 instead of looping for
// ever.
int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Number of set bits, which is the channel's width as long as its mask has no gaps: 0xf800 gives
// 5.
int mask_bits(unsigned long mask) {
    int bits = 0;
    for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
    return bits;
}

// One channel scaled to 8 bits, whatever the visual's depth.
int channel(unsigned long pixel, unsigned long mask) {
    const int bits = mask_bits(mask);
    if (bits == 0) return 0;
    const unsigned long v = (pixel & mask) >> mask_shift(mask);
    if (bits == 8) return static_cast<int>(v);
    // The largest value of a narrow channel must become 255. With 5 bits, 31 gives 31 * 255 / 31 =
    // 255 and 16 gives 4080 / 31 = 131, rounded down.
    return static_cast<int>(v * 255 / ((1ul << bits) - 1));
}

// XStringToKeysym looks up names. A letter or digit is its own name, but punctuation has a word
// for one, hence the table. A sign missing here gives NoSymbol, which type_text reports as a
// failure.
KeySym keysym_for(char c) {
    switch (c) {
        case '.': return XK_period;
        case ':': return XK_colon;
        case ',': return XK_comma;
        case '-': return XK_minus;
        case '_': return XK_underscore;
        case '/': return XK_slash;
        case ' ': return XK_space;
        case '@': return XK_at;
        case '[': return XK_bracketleft;
        case ']': return XK_bracketright;
        default: break;
    }
    const char name[2] = {c, '\0'};
    return XStringToKeysym(name);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
}

// The tolerance holds for each channel by itself and includes its limit: with tol 2, a difference
// of 2 in all three still counts as near.
bool near(const Rgb& a, const Rgb& b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    // Output goes to a file and not a pipe: a child that writes a lot never blocks on a full pipe,
    // and output() can read it at any time.
    char name[] = "/tmp/gui-child-XXXXXX";
    const int out = mkstemp(name);
    if (out < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    output_path_ = name;

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv_text{path};
    // argv points into these strings, so the vector must not change once the pointers are taken.
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The unit tests use SDL's dummy driver; the real window needs X.
    std::vector<std::string> env_text(env);
    std::vector<char*> envp;
    const auto replaced = [&](const char* entry) {
        for (const std::string& own : env_text) {
            // The compared length takes in the '=', so that "HOME=" does not match a variable
            // whose name merely starts with HOME. Entries in env must therefore have the form
            // NAME=value.
            const std::size_t name = own.find('=') + 1;
            if (std::strncmp(entry, own.c_str(), name) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited variables that env sets again are left out, so that the child does not get two
        // entries of one name. An SDL_VIDEODRIVER given in env itself still reaches the child.
        if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0 && !replaced(*e)) envp.push_back(*e);
    }
    for (auto& own : env_text) envp.push_back(own.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        close(out);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // The child leads a group of its own, so that kill_group also reaches the processes it
        // starts, and not the test program.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        // Both streams share one open file and thus one write position, so they follow each other
        // in the file instead of overwriting.
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied
        // from the test program; 127 is what a shell gives for a command it cannot run.
        _exit(127);
    }
    setpgid(pid_, pid_);  // also here, so that kill_group never races the child
    close(out);
}

// The group is killed and the child reaped before its output file goes, so output() is of no use
// after this.
ChildProcess::~ChildProcess() {
    kill_group();
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

// True once the child has ended. The status is kept from the first successful wait, because a
// child can be waited for only once and its pid may afterwards belong to another process. With
// WNOHANG it returns at once, with 0 it blocks.
bool ChildProcess::reap(int options) {
    if (status_) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, options);
    if (r == pid_) {
        // An end by signal is told the way a shell does: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // No such child is left to wait for, so its exit status cannot be known; -1 keeps callers from
    // polling on.
    if (r < 0 && errno == ECHILD) {
        status_ = -1;
        return true;
    }
    return false;
}

bool ChildProcess::running() { return !reap(WNOHANG); }

// Polls, since waitpid has no timeout. On nullopt the child is still running and stays so; the
// caller decides whether to kill it.
std::optional<int> ChildProcess::wait_exit(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(WNOHANG)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

void ChildProcess::kill_group() {
    // After reaping, the pid may have been given to something else, so nothing is signalled any
    // more.
    if (pid_ <= 0 || status_) return;
    // A negative pid addresses the whole process group.
    kill(-pid_, SIGKILL);
    reap(0);
}

// Reads the file afresh on each call, so it can be used while the child still runs and gives all
// that has been written so far.
std::string ChildProcess::output() const {
    std::ifstream in(output_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Image ----

Image::Image(int width, int height, std::vector<Rgb> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

// Outside the picture it gives a colour no pixel can have, so a comparison with a real colour
// fails instead of reading past the buffer.
Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1, -1, -1};
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

bool Image::save_ppm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
    for (const Rgb& p : pixels_) {
        const char bytes[3] = {static_cast<char>(p.r), static_cast<char>(p.g),
                               static_cast<char>(p.b)};
        out.write(bytes, 3);
    }
    // The stream remembers a failed open or write, so this one test covers every step above.
    return static_cast<bool>(out);
}

// ---- XConnection ----

XConnection::XConnection() {
    if (std::getenv("DISPLAY") == nullptr) {
        error_ = "DISPLAY is not set (scripts/test.sh starts an Xvfb display)";
        return;
    }
    // An X server without -noreset restarts itself whenever its last client
    // leaves, as between two test processes, and refuses connections meanwhile.
    const auto deadline = Clock::now() + 5s;
    while ((display_ = XOpenDisplay(nullptr)) == nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    if (display_ == nullptr) {
        error_ = std::string("cannot open display ") + std::getenv("DISPLAY");
        return;
    }
    // The handler holds for the whole process, not only for this connection.
    XSetErrorHandler(on_x_error);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Fake pointer and key events are sent through XTest, so without it no input could reach the
    // game.
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        error_ = "the X server has no XTest extension";
    }
}

XConnection::~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Looks at least once, even with a timeout of zero, and then every 50 ms. Gives 0 when no viewable
// window with the title turns up in time; pid 0 accepts any process.
Window XConnection::find_window(pid_t pid, std::string_view title, Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        XSync(display_, False);
        if (Window w = search(display_, DefaultRootWindow(display_), pid, title)) return w;
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(50ms);
    }
}

bool XConnection::window_manager_running() const {
    const auto on_root = [&](const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Only the presence of the property matters. The call succeeds for a missing one as well,
        // so the type has to be tested too.
        const bool set = XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, name, False), 0,
                                            1, False, AnyPropertyType, &type, &format, &items, &after,
                                            &data) == Success &&
                         type != None;
        if (data) XFree(data);
        return set;
    };
    // The check window comes first as it starts; the list of the windows it manages once
    // it is ready to take them.
    return on_root("_NET_SUPPORTING_WM_CHECK") && on_root("_NET_CLIENT_LIST");
}

// Replaces the whole resource text on the root window. Xlib reads it when a program opens the
// display, so it has to be set before the game is launched.
void XConnection::set_resources(const std::string& text) const {
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display_, False);
}

// ---- XWindow ----

std::string XWindow::title() const { return window_title(display_, window_); }

Point XWindow::size() const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes) == 0) return {};
    return {attributes.width, attributes.height};
}

// Asks for the place on the screen by translating the window's corner, because the position in its
// attributes is relative to its parent, which may be a window manager's frame.
Point XWindow::origin() const {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

std::optional<std::pair<Point, Point>> XWindow::size_limits() const {
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    std::optional<std::pair<Point, Point>> limits;
    // Limits are given only if the window states both; with one of them missing its fields in the
    // hints mean nothing.
    if (XGetWMNormalHints(display_, window_, hints, &supplied) != 0 &&
        (hints->flags & PMinSize) != 0 && (hints->flags & PMaxSize) != 0) {
        limits = std::pair{Point{hints->min_width, hints->min_height},
                           Point{hints->max_width, hints->max_height}};
    }
    XFree(hints);
    return limits;
}

// Differs from size_limits in that a window without a maximum size still gets an answer.
std::optional<Point> XWindow::minimum_size() const {
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    std::optional<Point> smallest;
    if (XGetWMNormalHints(display_, window_, hints, &supplied) != 0 && (hints->flags & PMinSize) != 0)
        smallest = Point{hints->min_width, hints->min_height};
    XFree(hints);
    return smallest;
}

// Asking about a destroyed window raises an X error, which is expected here; the answer needs both
// a good reply and no error.
bool XWindow::exists() const {
    XWindowAttributes attributes{};
    bool ok = false;
    const bool no_error = without_x_error(
        display_, [&] { ok = XGetWindowAttributes(display_, window_, &attributes) != 0; });
    return no_error && ok;
}

std::vector<WindowIcon> XWindow::icons() const {
    Atom atom = XInternAtom(display_, "_NET_WM_ICON", False);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<WindowIcon> icons;
    if (XGetWindowProperty(display_, window_, atom, 0, 1 << 22, False, XA_CARDINAL, &actual_type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return icons;
    }
    if (format == 32) {
        // Xlib hands 32-bit items over as longs: width, height, then the pixels, repeated.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        // A 16 x 16 icon takes 2 + 256 = 258 items, and the next icon starts right after it.
        for (unsigned long i = 0; i + 2 <= count;) {
            const unsigned long w = items[i], h = items[i + 1];
            i += 2;
            // The limit of 4096 a side keeps w * h at 16777216 or less, so the product cannot
            // overflow before it is compared with the items left. One malformed icon discards
            // those already read too, so a caller never sees half a list.
            if (w == 0 || h == 0 || w > 4096 || h > 4096 || count - i < w * h) {
                icons.clear();
                break;
            }
            WindowIcon icon{static_cast<int>(w), static_cast<int>(h), {}};
            // Only the low 32 bits hold the pixel; where a long has 64, the upper half may be
            // filled with the sign.
            for (unsigned long k = 0; k < w * h; ++k) icon.argb.push_back(static_cast<unsigned>(items[i + k] & 0xffffffffu));
            i += w * h;
            icons.push_back(std::move(icon));
        }
    }
    XFree(data);
    return icons;
}

namespace {

// Polls `read` until it gives `want`; false once `timeout` has passed.
bool wait_for_point(const std::function<Point()>& read, Point want, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Point now = read();
        if (now.x == want.x && now.y == want.y) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

// Asks and then watches the real origin, since a window manager or the program may place the
// window elsewhere. False means it was not seen at root_pos in time.
bool XWindow::move_to(Point root_pos, Millis timeout) {
    XMoveWindow(display_, window_, root_pos.x, root_pos.y);
    XSync(display_, False);
    return wait_for_point([this] { return origin(); }, root_pos, timeout);
}

bool XWindow::resize(Point to, Millis timeout) {
    XResizeWindow(display_, window_, static_cast<unsigned>(to.x), static_cast<unsigned>(to.y));
    XSync(display_, False);
    return wait_for_point([this] { return size(); }, to, timeout);
}

// The sync makes sure that the server has handled the input; the pause gives the program time to
// take it and draw.
void XWindow::settle(Millis pause) const {
    XSync(display_, False);
    std::this_thread::sleep_for(pause);
}

// p is in window coordinates, while XTest takes screen coordinates, so the origin is looked up
// anew each time. Waits for the game to draw a hover before it returns.
void XWindow::pointer_to(Point p) {
    const Point o = origin();
    XTestFakeMotionEvent(display_, DefaultScreen(display_), o.x + p.x, o.y + p.y, CurrentTime);
    settle(kFrameSettle);
}

// The same motion without the pause, for drag, which sets its own pace.
void XWindow::move_pointer(Point p) {
    const Point o = origin();
    XTestFakeMotionEvent(display_, DefaultScreen(display_), o.x + p.x, o.y + p.y, CurrentTime);
    XSync(display_, False);
}

// The pointer goes there first and the window gets time to notice, so the press meets the state
// under the pointer. Down and up are kept 10 ms apart.
void XWindow::click(Point p, unsigned button) {
    pointer_to(p);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(10ms);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    settle(kInputSettle);
}

void XWindow::drag(Point from, Point to, unsigned button) {
    pointer_to(from);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    constexpr int STEPS = 4;
    for (int k = 1; k <= STEPS; ++k) {
        std::this_thread::sleep_for(16ms);
        // Multiplying before dividing makes the last step land exactly on `to`: from 100 to 110
        // the steps are 102, 105, 107 and 110.
        move_pointer({from.x + (to.x - from.x) * k / STEPS, from.y + (to.y - from.y) * k / STEPS});
    }
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    settle(kInputSettle);
}

// XTest keys go to the window with the focus, so the key methods call this first. It costs no
// pause when the window has it already.
void XWindow::focus() {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    if (focused == window_) return;
    // The server refuses the focus to a window that is not viewable; that error is only counted.
    without_x_error(display_,
                    [&] { XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime); });
    settle(kFrameSettle);
}

void XWindow::key_event(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
}

// The modifier goes down before the key and comes up after it, so that the key is held within it
// the whole time. With an unknown key the test fails, but nothing is sent, so no modifier stays
// down.
void XWindow::press_chord(unsigned long modifier, unsigned long keysym) {
    focus();
    const KeyCode held = XKeysymToKeycode(display_, modifier);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (held == 0 || code == 0) {
        ADD_FAILURE() << "no keycode for keysym " << modifier << " or " << keysym;
        return;
    }
    key_event(held, true);
    std::this_thread::sleep_for(10ms);
    key_event(code, true);
    std::this_thread::sleep_for(10ms);
    key_event(code, false);
    key_event(held, false);
    settle(kInputSettle);
}

// Down, held for `held`, and up again.
void XWindow::stroke_key(unsigned long keysym, Millis held) {
    focus();
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // The keyboard map of the server has no key for this symbol.
    if (code == 0) {
        ADD_FAILURE() << "no keycode for keysym " << keysym;
        return;
    }
    key_event(code, true);
    if (held.count() > 0) std::this_thread::sleep_for(held);
    key_event(code, false);
}

// Waits for the game to react, so that a picture taken next can show the result.
void XWindow::press_key(unsigned long keysym) {
    stroke_key(keysym, 10ms);
    settle(kInputSettle);
}

// Neither holds the key nor waits afterwards, so several taps can reach the game in quick
// succession.
void XWindow::tap_key(unsigned long keysym) { stroke_key(keysym, 0ms); }

// Sends real key strokes one by one. A character that cannot be typed fails the test, but the rest
// is still sent.
void XWindow::type_text(std::string_view text) {
    focus();
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char c : text) {
        const KeySym sym = keysym_for(c);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (code == 0) {
            ADD_FAILURE() << "cannot type '" << c << "'";
            continue;
        }
        // Shift is needed only if the key gives the symbol in its second level and not in its
        // first. On a US layout ':' is the shifted ';' key and gets it; '.' does not.
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym &&
                             XkbKeycodeToKeysym(display_, code, 0, 1) == sym;
        if (shifted) key_event(shift, true);
        key_event(code, true);
        std::this_thread::sleep_for(5ms);
        key_event(code, false);
        if (shifted) key_event(shift, false);
        std::this_thread::sleep_for(5ms);
    }
    settle(kInputSettle);
}

// Sends the message a window manager sends for its close button, so the program can end in its own
// way, unlike with kill_group. It returns at once; poll exists() to learn when the window has
// gone.
void XWindow::request_close() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    without_x_error(display_,
                    [&] { XSendEvent(display_, window_, False, NoEventMask, &event); });
}

// A map or unmap request can take effect later, as when a window manager handles it, so the state
// is polled until it is as asked.
bool XWindow::set_mapped(bool mapped, Millis timeout) {
    if (mapped)
        XMapWindow(display_, window_);
    else
        XUnmapWindow(display_, window_);
    XSync(display_, False);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (viewable(display_, window_) == mapped) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<Image> XWindow::capture() const {
    const Point s = size();
    return capture({0, 0}, s);
}

// The picture has the size of the whole window even when only a part is read, so that its
// coordinates stay window coordinates; pixels outside the part keep their default value. nullopt
// when the part misses the window or the server gives no picture.
std::optional<Image> XWindow::capture(Point from, Point part) const {
    const Point s = size();
    if (s.x <= 0 || s.y <= 0) return std::nullopt;
    const int x0 = std::max(0, from.x), y0 = std::max(0, from.y);
    // The part is cut to the window: 20 columns from x 590 in a window 600 wide become the 10 from
    // 590 to 599.
    const int x1 = std::min(s.x, from.x + part.x), y1 = std::min(s.y, from.y + part.y);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    XImage* image = nullptr;
    // The window may have shrunk, gone or been hidden since its size was read. The server then
    // answers with an error, and image stays null.
    without_x_error(display_, [&] {
        image = XGetImage(display_, window_, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                          AllPlanes, ZPixmap);
    });
    if (image == nullptr) return std::nullopt;
    std::vector<Rgb> pixels(static_cast<size_t>(s.x) * s.y);
    // In this common layout the bytes of a pixel lie as blue, green, red and one unused, and can
    // be read directly; XGetPixel for each pixel is far slower, which counts in the polling loops.
    const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                       image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                       image->byte_order == LSBFirst;
    for (int y = 0; y < y1 - y0; ++y) {
        // Rows are stepped by bytes_per_line, as they can be padded.
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                          static_cast<size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < x1 - x0; ++x) {
            Rgb& p = pixels[static_cast<size_t>(y + y0) * s.x + x + x0];
            if (plain) {
                p = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
            } else {
                const unsigned long v = XGetPixel(image, x, y);
                p = {channel(v, image->red_mask), channel(v, image->green_mask),
                     channel(v, image->blue_mask)};
            }
        }
    }
    XDestroyImage(image);
    return Image(s.x, s.y, std::move(pixels));
}

// nullopt means no picture could be taken; a point outside the window gives the colour that
// Image::at has for it.
std::optional<Rgb> XWindow::pixel(Point p) const {
    auto image = capture();
    if (!image) return std::nullopt;
    return image->at(p);
}

// Takes one picture at least, whatever the timeout. A failed capture counts as not yet, so a
// window still coming up is waited for.
bool XWindow::wait_until(const std::function<bool(const Image&)>& pred, Millis timeout,
                         std::optional<Image>* last) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto image = capture();
        const bool holds = image && pred(*image);
        // Moved only after pred has seen it. On success `last` holds the very picture that
        // satisfied pred, and on a timeout the latest one, for the failure message.
        if (last != nullptr && image) *last = std::move(image);
        if (holds) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The colour has to match exactly; a blended edge pixel never does.
bool XWindow::wait_for_pixel(Point p, Rgb colour, Millis timeout) const {
    return wait_until([&](const Image& image) { return image.at(p) == colour; }, timeout);
}

// ---- Cover ----

Cover::Cover(Display* display, Point root_pos, Point size, Rgb colour)
    : display_(display), centre_{root_pos.x + size.x / 2, root_pos.y + size.y / 2}, colour_(colour) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // placed as asked, with or without a window manager
    // Packs the colour as 0xRRGGBB, so (255, 128, 0) becomes 0xff8000. This fits a visual with 8
    // bits a channel in that order.
    attributes.background_pixel = (static_cast<unsigned long>(colour.r) << 16) |
                                  (static_cast<unsigned long>(colour.g) << 8) | colour.b;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), root_pos.x, root_pos.y, size.x, size.y, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                            &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    // Waits a second at most and goes on regardless; covers() tells whether the colour is really
    // on the screen.
    for (int i = 0; i < 100 && !viewable(display_, window_); ++i) std::this_thread::sleep_for(10ms);
}

// Reads the root window at the centre, which shows whatever lies on top there. So it also tells
// that no other window is above the cover, which a look at the cover's own state would not.
bool Cover::covers(Millis timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        XImage* image = nullptr;
        without_x_error(display_, [&] {
            image = XGetImage(display_, DefaultRootWindow(display_), centre_.x, centre_.y, 1, 1, AllPlanes, ZPixmap);
        });
        if (image != nullptr) {
            const unsigned long v = XGetPixel(image, 0, 0);
            const Rgb shown{channel(v, image->red_mask), channel(v, image->green_mask), channel(v, image->blue_mask)};
            XDestroyImage(image);
            if (shown == colour_) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Uses the display it was given, so the connection has to outlive the cover.
Cover::~Cover() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
}

// ---- GuiTest ----

XConnection& GuiTest::x() {
    // One connection for the whole test program: it also keeps the server from
    // resetting between two tests of one run.
    static XConnection connection;
    return connection;
}

void GuiTest::SetUp() {
    char name[] = "/tmp/gui-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr) << std::strerror(errno);
    // Set before the display is checked, so that TearDown removes the directory even if that check
    // fails.
    scratch_ = name;
    ASSERT_TRUE(x().ok()) << x().error();
}

// The number goes on counting through the whole run, so two homes never share a name. They lie in
// the scratch directory and go with it in TearDown.
std::string GuiTest::new_home() {
    static int count = 0;
    const std::string home = scratch_ + "/home-" + std::to_string(++count);
    std::filesystem::create_directories(home);
    return home;
}

// The XDG variables are set as well as HOME, because inherited ones would take precedence and lead
// a game to the real user's files.
std::vector<std::string> GuiTest::home_environment(const std::string& home) {
    return {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_CACHE_HOME=" + home + "/.cache", "XDG_STATE_HOME=" + home + "/.local/state"};
}

void GuiTest::TearDown() {
    const bool failed = HasFailure();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    for (size_t i = 0; i < games_.size(); ++i) {
        RunningGame& game = *games_[i];
        if (failed) {
            // A launch that found no window leaves this empty, but its output is still printed
            // below.
            if (game.window) {
                if (auto image = game.window->capture()) {
                    const std::string path = std::string("/tmp/") + info->test_suite_name() + "." +
                                             info->name() + "-" + std::to_string(i) + ".ppm";
                    if (image->save_ppm(path)) std::cerr << "picture of game " << i << ": " << path << '\n';
                }
            }
            std::cerr << "output of game " << i << ":\n" << game.process->output() << '\n';
        }
        // Comes after the picture, as the window goes with its process.
        game.process->kill_group();
    }
    // The processes are gone before their homes are removed, so nothing writes there during the
    // removal.
    games_.clear();
    if (!scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
}

namespace {

// Goes by the program's file name, as in /usr/lib/wine/wine64, or by an exact match with
// TILORA_WINE, whose name may be anything.
bool under_wine(const std::vector<std::string>& command) {
    const char* wine = std::getenv("TILORA_WINE");
    const std::string name = std::filesystem::path(command.front()).filename().string();
    return name.rfind("wine", 0) == 0 || (wine && *wine && command.front() == wine);
}

// Under Wine the game knows its window's frame at once and centres the window with it by
// its first frame, which can undo a move made before: the window is put back until it has
// painted and then stayed in its place for a while.
bool keep_in_place(XWindow& window, Point place) {
    // Any pixel that is not black in the top left 20 x 20 counts as painted. Without a picture the
    // answer is not yet.
    const auto painted = [&] {
        const auto corner = window.capture({0, 0}, {20, 20});
        if (!corner) return false;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (corner->at(x, y) != Rgb{0, 0, 0}) return true;
        return false;
    };
    // A move can be undone before it is ever seen, so a move that did not take is asked
    // again rather than waited for.
    const auto deadline = Clock::now() + 10s;
    auto still_since = Clock::now();
    bool seen_painted = false;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const Point now = window.origin();
        if (now.x != place.x || now.y != place.y) {
            // The short wait lets the move be asked for again many times before the ten seconds
            // are over.
            window.move_to(place, 200ms);
            still_since = Clock::now();
        } else if (!seen_painted) {
            seen_painted = painted();
            // Restarted until the first paint is seen, so the 600 ms of rest begin only after it.
            still_since = Clock::now();
        } else if (Clock::now() - still_since >= 600ms) {
            return true;
        }
    }
    // Out of time, being in the right place is enough, even if the corner stayed black or the rest
    // was too short.
    const Point now = window.origin();
    return now.x == place.x && now.y == place.y;
}

}  // namespace

// Builds the command line and leaves the rest to launch_command. An empty home means a new one;
// passing the same home to two launches lets the second find what the first kept.
RunningGame* GuiTest::launch(const std::string& binary, int slot, Millis timeout, const std::vector<std::string>& args,
                             std::string home) {
    // A Windows build runs through Wine; the process keeps the pid its window names.
    std::vector<std::string> command{binary};
    if (binary.size() > 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0) {
        const char* wine = std::getenv("TILORA_WINE");
        command.insert(command.begin(), wine && *wine ? wine : "/usr/lib/wine/wine64");
    }
    command.insert(command.end(), args.begin(), args.end());
    return launch_command(command, slot, timeout, std::move(home));
}

// Gives the running game, or nullptr after a reported failure. With window_of_a_child the pid is
// not compared, because the window belongs to a process the command starts; no other window with
// that title should be open then. A negative slot takes the place after the games already
// launched.
RunningGame* GuiTest::launch_command(const std::vector<std::string>& command, int slot, Millis timeout,
                                     std::string home, bool window_of_a_child) {
    if (slot < 0) slot = static_cast<int>(games_.size());
    if (home.empty()) home = new_home();
    auto game = std::make_unique<RunningGame>();
    game->process = std::make_unique<ChildProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()), home_environment(home));
    RunningGame* raw = game.get();
    // Handed to games_ before the window is looked for, so that TearDown kills the process and
    // prints its output even if no window comes. games_ owns the game; the returned pointer is
    // valid until games_ is cleared.
    games_.push_back(std::move(game));

    const Window w = x().find_window(window_of_a_child ? 0 : raw->process->pid(), "Tilora", timeout);
    if (w == 0) {
        ADD_FAILURE() << "no window \"Tilora\" of pid " << raw->process->pid() << " within "
                      << timeout.count() << " ms";
        return nullptr;
    }
    raw->window = std::make_unique<XWindow>(x().display(), w);
    // Side by side from the left; the 1280-pixel screen takes two 600-pixel windows.
    const Point place{slot * 640, 0};
    // A plain move is enough for a native window; under Wine it might be undone by the first
    // frame.
    const bool placed = under_wine(command) ? keep_in_place(*raw->window, place) : raw->window->move_to(place);
    if (!placed) {
        ADD_FAILURE() << "window did not move to (" << place.x << ", " << place.y << ")";
        return nullptr;
    }
    return raw;
}

}  // namespace gui
