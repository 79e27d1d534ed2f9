#pragma once
// Game controllers through SDL's game controller API and its mapping database. SDL would
// poll every millisecond in its waits while a joystick is open; instead its joystick and
// controller events stay off and the pads are read here, once a frame and while the window
// waits for input, turning presses into events.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/event.h"

struct _SDL_GameController;

class Gamepads {
public:
    // With `script` (a test's, never set otherwise), a virtual pad is plugged in and pressed
    // as the lines appended to that file say (see gamepads.cpp).
    explicit Gamepads(const char* script = nullptr);
    ~Gamepads();
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // Takes in pads plugged in and lets go of those pulled out since the last read, then
    // appends a press for each button that went down since and for the left stick pushed
    // out of its dead zone. True when it appended any.
    bool read(std::vector<Event>& out);
    // Whether any pad is open, so that waits read it every spell_ms() milliseconds.
    bool any() const { return !pads_.empty(); }
    // A frame's time while the pads are in use (a press in the last 3 seconds), else 60 ms.
    // Each read in a wait is a wake-up of some tens of microseconds; 60 ms between them keep
    // an idle game with a pad under half a percent of a core, and the first press after a
    // pause shows at most 60 ms later than a key's.
    int spell_ms() const;

private:
    static constexpr std::size_t BUTTONS = 8;  // as many as Pad has
    struct Open {
        _SDL_GameController* controller;
        int id;                            // SDL's instance id
        std::array<bool, BUTTONS> down{};  // by Pad, the stick's way counted with the D-pad
    };
    void follow_plugging();
    void follow_script();

    bool started_ = false;
    std::uint64_t last_press_ms_ = 0;  // SDL's ticks
    std::vector<Open> pads_;
    std::vector<int> seen_;  // the instance ids of the joysticks present at the last read

    // The test's virtual pad.
    std::FILE* script_ = nullptr;
    std::string script_line_;
    int virtual_index_ = -1;
    int virtual_id_ = -1;
    std::vector<std::string> script_steps_;
    int step_reads_ = 0;
};
