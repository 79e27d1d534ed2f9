#pragma once
// One frame of the game: events to the current screen's handler, its painter, and the
// frame-time readout. No window is needed, so tests drive it with made-up input.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/event.h"
#include "paint/canvas.h"

class GameTilora;

// What a frame takes from the platform: one pointer sample and every pending event.
struct FrameInput {
    Point mouse_pos;
    std::vector<Event> events;
};

class FrameLoop {
public:
    using Clock = std::function<double()>;  // seconds

    explicit FrameLoop(const Font* warn_font, Clock clock = steady_seconds);

    // Handles the events and paints under the record's guard, then draws the readout.
    // `sample` is called once, after the frame's start is read.
    void run_frame(GameTilora& game, Canvas& screen, const std::function<FrameInput()>& sample);

    // False once a QUIT event or the menu's quit button was seen.
    bool running() const { return running_; }
    // The text of the readout image ("" before the first frame).
    const std::string& reading() const { return reading_; }

    static double steady_seconds();

private:
    const Font* warn_font_;
    Clock clock_;
    bool running_ = true;
    int cnt_ = -1;  // so the first frame already gives a reading
    double t_delta_ = 0.0;
    std::string reading_;
    ImagePtr time_text_;
};

// Keeps the loop at no more than `fps` frames per second by sleeping.
class Pacer {
public:
    explicit Pacer(int fps = 60);
    void wait();

private:
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point last_;
};
