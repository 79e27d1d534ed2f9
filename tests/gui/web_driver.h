#pragma once
// Headless Chromium driven through chromedriver's WebDriver protocol (plain JSON over HTTP
// on loopback): pages with a phone's viewport and touch, scripts run in them, DevTools
// commands (touches, taps, CPU throttling) and screenshots.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/x_harness.h"

namespace gui {

using Json = nlohmann::json;

// chromedriver on a free loopback port, for as long as this lives.
class WebDriver {
public:
    // Starts chromedriver and waits until it answers; ok() says whether it did.
    explicit WebDriver(const std::string& profile_folder);
    ~WebDriver();
    bool ok() const { return port_ > 0; }
    const std::string& failure() const { return failure_; }

    // One WebDriver command; the response's "value". Throws std::runtime_error when
    // chromedriver cannot be reached or answers with an error.
    Json command(std::string_view method, const std::string& path, const Json& body = nullptr);

    int port() const { return port_; }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string failure_;
};

// One browser with a phone's screen (390 × 844 CSS pixels, touch), its own profile.
class BrowserPage {
public:
    BrowserPage(WebDriver& driver, const std::string& profile, int width = 390, int height = 844);
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    void open(const std::string& url);
    // Runs `body` as a function in the page and gives its return value.
    Json run(const std::string& body, const Json& args = Json::array());
    Json devtools(const std::string& command, const Json& params = Json::object());
    // A tap at the centre of the element `selector` names, as a finger gives it.
    void tap(const std::string& selector);
    // A swipe across the board from its centre, 0 up, 1 right, 2 down, 3 left.
    void swipe(const std::string& selector, int direction);
    // Waits until `condition` (a script's body) returns true.
    bool wait_for(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The PNG of the viewport.
    std::string screenshot_png();

private:
    WebDriver& driver_;
    std::string session_;
};

}  // namespace gui
