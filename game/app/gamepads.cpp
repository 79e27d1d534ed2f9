#include "app/gamepads.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The stick counts as pushed past 60 % of its way, and as let go below 30 %.
constexpr int PUSHED = 19660;
constexpr int LET_GO = 9830;

constexpr SDL_GameControllerButton BUTTON_OF[] = {
    SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_START,
};

// Whether the stick holds `pad` (one of the four ways) down, given whether it did.
bool stick_holds(SDL_GameController* controller, Pad pad, bool was) {
    const bool across = pad == Pad::Left || pad == Pad::Right;
    const int value = SDL_GameControllerGetAxis(controller, across ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY);
    const int toward = (pad == Pad::Left || pad == Pad::Up) ? -value : value;
    const int other = SDL_GameControllerGetAxis(controller, across ? SDL_CONTROLLER_AXIS_LEFTY : SDL_CONTROLLER_AXIS_LEFTX);
    // A diagonal push counts for neither way.
    return toward > (was ? LET_GO : PUSHED) && toward > 2 * std::abs(other);
}

}  // namespace

Gamepads::Gamepads(const char* script) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    started_ = true;
    // Their events would make SDL's waits poll every millisecond.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    if (script && *script) script_ = std::fopen(script, "rb");
    if (script_) script_steps_.push_back("plug");
}

Gamepads::~Gamepads() {
    for (const Open& pad : pads_) SDL_GameControllerClose(pad.controller);
    if (virtual_index_ >= 0) SDL_JoystickDetachVirtual(virtual_index_);
    if (script_) std::fclose(script_);
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Each joystick is looked up in the mapping database once, when it first shows: the lookup
// goes through the whole database, too slow for every read.
void Gamepads::follow_plugging() {
    SDL_GameControllerUpdate();
    std::erase_if(pads_, [](const Open& pad) {
        if (SDL_GameControllerGetAttached(pad.controller)) return false;
        SDL_GameControllerClose(pad.controller);
        return true;
    });
    std::vector<int> present;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        const int id = SDL_JoystickGetDeviceInstanceID(index);
        present.push_back(id);
        if (std::find(seen_.begin(), seen_.end(), id) != seen_.end()) continue;
        if (!SDL_IsGameController(index)) continue;
        if (SDL_GameController* controller = SDL_GameControllerOpen(index)) {
            Open pad{controller, id, {}};
            // A button already held when the pad comes counts only once let go and pressed.
            for (std::size_t b = 0; b < BUTTONS; ++b)
                pad.down[b] = SDL_GameControllerGetButton(controller, BUTTON_OF[b]) != 0;
            pads_.push_back(pad);
        }
    }
    seen_ = std::move(present);
}

bool Gamepads::read(std::vector<Event>& out) {
    if (!started_) return false;
    follow_script();
    follow_plugging();
    const std::size_t before = out.size();
    for (Open& pad : pads_) {
        for (std::size_t b = 0; b < BUTTONS; ++b) {
            const Pad which = static_cast<Pad>(b);
            bool now = SDL_GameControllerGetButton(pad.controller, BUTTON_OF[b]) != 0;
            if (b < 4) now = now || stick_holds(pad.controller, which, pad.down[b]);
            if (now && !pad.down[b]) out.push_back(Event::pad_down(which));
            pad.down[b] = now;
        }
    }
    if (out.size() == before) return false;
    last_press_ms_ = SDL_GetTicks64();
    return true;
}

int Gamepads::spell_ms() const {
    constexpr std::uint64_t IN_USE_MS = 3000;
    return last_press_ms_ != 0 && SDL_GetTicks64() - last_press_ms_ < IN_USE_MS ? 16 : 60;
}

// The test's script: lines appended to a file while the game runs, each one step:
//   press NAME   NAME (up, down, left, right, a, b, y, start) held for two reads
//   stick NAME   the left stick pushed fully that way for two reads
//   unplug, plug the virtual pad taken away and plugged in again
// A step starts only after the one before it was let go for two reads. The pad is plugged
// in when the game starts.
void Gamepads::follow_script() {
    if (!script_) return;
    char chunk[256];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, script_)) > 0) script_line_.append(chunk, got);
    std::clearerr(script_);  // more may be appended later
    for (std::size_t end; (end = script_line_.find('\n')) != std::string::npos; script_line_.erase(0, end + 1))
        script_steps_.push_back(script_line_.substr(0, end));

    SDL_Joystick* joystick = virtual_id_ >= 0 ? SDL_JoystickFromInstanceID(virtual_id_) : nullptr;
    if (step_reads_ > 0) {
        if (--step_reads_ == 2 && joystick) {  // let go
            for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joystick, b, 0);
            SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);
            SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 0);
        }
        return;
    }
    if (script_steps_.empty()) return;
    const std::string step = script_steps_.front();
    script_steps_.erase(script_steps_.begin());
    if (step == "plug") {
        virtual_index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                   SDL_CONTROLLER_BUTTON_MAX, 0);
        virtual_id_ = virtual_index_ >= 0 ? SDL_JoystickGetDeviceInstanceID(virtual_index_) : -1;
        if (virtual_id_ >= 0) SDL_JoystickOpen(virtual_index_);  // the handle its buttons are set through
        return;
    }
    if (step == "unplug") {
        if (joystick) SDL_JoystickClose(joystick);
        if (virtual_index_ >= 0) {
            for (int index = 0; index < SDL_NumJoysticks(); ++index)
                if (SDL_JoystickGetDeviceInstanceID(index) == virtual_id_) SDL_JoystickDetachVirtual(index);
        }
        virtual_index_ = -1;
        virtual_id_ = -1;
        step_reads_ = 1;  // the plug step waits for one read, not for the default's
        return;
    }
    static constexpr const char* NAMES[] = {"up", "down", "left", "right", "a", "b", "y", "start"};
    const bool stick = step.rfind("stick ", 0) == 0;
    const std::string name = step.substr(step.find(' ') + 1);
    const auto named = std::find_if(std::begin(NAMES), std::end(NAMES), [&](const char* n) { return name == n; });
    if (!joystick || named == std::end(NAMES)) return;
    const auto pad = static_cast<std::size_t>(named - std::begin(NAMES));
    if (stick && pad < 4) {
        const bool across = pad >= 2;
        const bool negative = pad == 0 || pad == 2;
        SDL_JoystickSetVirtualAxis(joystick, across ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY,
                                   negative ? -32767 : 32767);
    } else {
        SDL_JoystickSetVirtualButton(joystick, BUTTON_OF[pad], 1);
    }
    step_reads_ = 4;
}
