/*
 * Starts a chromedriver process and drives Chromium through it, with one short-lived loopback HTTP
 * connection per command. WebDriver launches the process and polls it until it reports ready;
 * after that its command() turns each reply into the JSON "value" or an exception. BrowserPage
 * opens one session on a driver and builds every page action, from loading a URL to touches and
 * screenshots, out of such commands under that session's path. A page keeps only a reference to
 * its driver, so the driver must be ready before the page is made and must outlive it.
 */
#include "gui/web_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "net/support/fake_host.h"

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One HTTP/1.1 exchange with a loopback server that closes after its response.
std::string http_exchange(int port, std::string_view method, const std::string& path, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("chromedriver cannot be reached");
    }
    std::string request = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    // send() may accept only part of the request, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that would
    // end the test process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("chromedriver stopped reading");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    // One limit for the whole response, not for each read. Running out of time only leaves the
    // loop: with no complete header the code below throws, while a cut-off body is passed on as it
    // stands.
    const auto deadline = Clock::now() + 60s;
    char chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        response.append(chunk, static_cast<std::size_t>(n));
        // chromedriver may keep the connection open: a response with a length ends there.
        const auto head_end = response.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::string head = response.substr(0, head_end);
        // Header names are case-insensitive, so the search runs on a lowered copy. The unsigned
        // char cast matters because tolower is undefined for negative values.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto length_at = head.find("content-length:");
        // The 4 is the blank line's "\r\n\r\n" and the 15 is the length of "content-length:";
        // stoul skips the space after it. With head_end at 100 and a length of 20, the response is
        // complete at 124 bytes.
        if (length_at != std::string::npos &&
            response.size() >= head_end + 4 + std::stoul(head.substr(length_at + 15)))
            break;
        if (head.find("transfer-encoding: chunked") != std::string::npos && response.ends_with("\r\n0\r\n\r\n")) break;
    }
    ::close(fd);
    const auto end = response.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("chromedriver gave no response");
    std::string head = response.substr(0, end);
    std::string rest = response.substr(end + 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("transfer-encoding: chunked") == std::string::npos) return rest;
    std::string decoded;
    // Each chunk is a hexadecimal size line, that many bytes, then "\r\n". For
    // "5\r\nhello\r\n0\r\n\r\n", line_end is 1, five bytes are taken from 3, and at becomes 1 + 2
    // + 5 + 2 = 10, where the size 0 ends the loop.
    for (std::size_t at = 0;;) {
        const auto line_end = rest.find("\r\n", at);
        if (line_end == std::string::npos) break;
        const std::size_t size = std::stoul(rest.substr(at, line_end - at), nullptr, 16);
        if (size == 0) break;
        decoded += rest.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return decoded;
}

}  // namespace

WebDriver::WebDriver(const std::string& profile_folder) {
    const int port = loopback::free_port();
    process_ = std::make_unique<ChildProcess>("/usr/bin/chromedriver",
                                              std::vector<std::string>{"--port=" + std::to_string(port)},
                                              std::vector<std::string>{"HOME=" + profile_folder});
    const auto deadline = Clock::now() + 15s;
    // Connections fail while the process is still starting, so an exception here means another try
    // after 50 ms, with its text kept for the final message. port_ is set only once the driver is
    // ready; a timeout leaves it 0, so ok() is false and nothing is thrown.
    while (Clock::now() < deadline) {
        try {
            const Json status = Json::parse(http_exchange(port, "GET", "/status", ""));
            if (status["value"].value("ready", false)) {
                port_ = port;
                return;
            }
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
        std::this_thread::sleep_for(50ms);
    }
    failure_ = "chromedriver did not start: " + failure_ + "\n" + process_->output();
}

WebDriver::~WebDriver() {
    if (process_) process_->kill_group();
}

Json WebDriver::command(std::string_view method, const std::string& path, const Json& body) {
    const std::string text = http_exchange(port_, method, path, body.is_null() ? std::string() : body.dump());
    // Parsing without exceptions gives a discarded value for malformed text, so the error can
    // quote what was received.
    const Json reply = Json::parse(text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) throw std::runtime_error("chromedriver: " + text);
    const Json& value = reply["value"];
    if (value.is_object() && value.contains("error"))
        throw std::runtime_error(std::string(method) + " " + path + ": " + value.dump());
    return value;
}

BrowserPage::BrowserPage(WebDriver& driver, const std::string& profile, int width, int height) : driver_(driver) {
    const Json options{
        {"binary", "/usr/bin/chromium"},
        {"args",
         {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--user-data-dir=" + profile}},
        {"mobileEmulation",
         {{"deviceMetrics", {{"width", width}, {"height", height}, {"pixelRatio", 2.0}, {"touch", true}}},
          {"userAgent", "Mozilla/5.0 (Linux; Android 14) Mobile"}}}};
    const Json caps{{"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
    // If this throws, the destructor does not run, so no DELETE is sent for a session that was
    // never opened.
    session_ = driver_.command("POST", "/session", caps)["sessionId"].get<std::string>();
}

BrowserPage::~BrowserPage() {
    try {
        driver_.command("DELETE", "/session/" + session_);
    } catch (const std::exception&) {
        // chromedriver's end takes the browser with it.
    }
}

void BrowserPage::open(const std::string& url) { driver_.command("POST", "/session/" + session_ + "/url", {{"url", url}}); }

// The script reads args as arguments[0], arguments[1] and so on, and must use return: without it
// the result is null.
Json BrowserPage::run(const std::string& body, const Json& args) {
    return driver_.command("POST", "/session/" + session_ + "/execute/sync", {{"script", body}, {"args", args}});
}

Json BrowserPage::devtools(const std::string& command, const Json& params) {
    return driver_.command("POST", "/session/" + session_ + "/goog/cdp/execute", {{"cmd", command}, {"params", params}});
}

void BrowserPage::tap(const std::string& selector) {
    // The rectangle is relative to the viewport, as are the touch coordinates: left 10 and width
    // 100 give x = 60. A selector that matches nothing makes the script fail, which arrives here
    // as an exception.
    const Json at = run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];",
                        Json::array({selector}));
    // A finger's tap: a touch that neither moves nor lasts, which the page gets as a click.
    devtools("Input.dispatchTouchEvent", {{"type", "touchStart"}, {"touchPoints", {{{"x", at[0]}, {"y", at[1]}}}}});
    devtools("Input.dispatchTouchEvent", {{"type", "touchEnd"}, {"touchPoints", Json::array()}});
}

void BrowserPage::swipe(const std::string& selector, int direction) {
    const Json at = run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];",
                        Json::array({selector}));
    // Indexed by direction, which must be 0 to 3. y grows downwards, so up is -1.
    const double dx[] = {0, 1, 0, -1}, dy[] = {-1, 0, 1, 0};
    const double x = at[0].get<double>(), y = at[1].get<double>();
    auto touch = [&](const char* kind, double px, double py) {
        Json points = Json::array();
        // touchEnd carries no points because the finger has left the screen, so the coordinates
        // passed with it are ignored.
        if (std::string_view(kind) != "touchEnd") points.push_back({{"x", px}, {"y", py}});
        devtools("Input.dispatchTouchEvent", {{"type", kind}, {"touchPoints", points}});
    };
    touch("touchStart", x, y);
    // Five moves of 20 pixels, 100 in all: swiping right from x = 195 visits 215, 235, 255, 275
    // and 295.
    for (int i = 1; i <= 5; ++i) touch("touchMove", x + dx[direction] * 20 * i, y + dy[direction] * 20 * i);
    touch("touchEnd", 0, 0);
}

bool BrowserPage::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        // Only a real boolean true counts; a truthy 1 or a string does not. The check comes before
        // the clock, so the condition runs at least once even with a zero limit.
        if (run(condition) == Json(true)) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

std::string BrowserPage::screenshot_png() {
    return driver_.command("GET", "/session/" + session_ + "/screenshot").get<std::string>();  // base64
}

}  // namespace gui
