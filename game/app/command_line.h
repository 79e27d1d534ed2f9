#pragma once
// The command line, read before anything of the platform starts, so that --help and
// --version work without a display.
#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Play, Help, Version, Misuse };
    Action action = Action::Play;
    std::string complaint;  // for Misuse: the one line saying what was wrong
    bool animations = true;  // --no-animations shows every change at once
};

// Every argument is checked, so a mistyped option is never passed over; of the valid
// ones, the first of --help and --version decides.
CommandLine parse_command_line(const std::vector<std::string>& args);

// "tilora <version>", with the version of the build.
std::string version_text();
std::string usage_text();
