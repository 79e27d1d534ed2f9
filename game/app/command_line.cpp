/*
 * Turns the program's arguments into one CommandLine and supplies the texts for help and version.
 * Parsing is a single pass that prints nothing and does not exit; the caller acts on the returned
 * action.
 */
#include "app/command_line.h"

#ifndef TILORA_VERSION
#error "TILORA_VERSION comes from the build"
#endif

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool options_ended = false;
    for (const std::string& arg : args) {
        CommandLine::Action asked = CommandLine::Action::Play;
        // After "--" nothing counts as an option, so a later "--help", or a second "--", is
        // refused as an unexpected argument.
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (arg == "--help" || arg == "-h")) {
            asked = CommandLine::Action::Help;
        } else if (!options_ended && arg == "--version") {
            asked = CommandLine::Action::Version;
        } else if (!options_ended && arg == "--no-animations") {
            line.animations = false;
        } else {
            // A lone "-" is called an argument, not an option.
            const bool option = !options_ended && arg.size() > 1 && arg[0] == '-';
            // Misuse returns at once and so outranks a --help seen earlier.
            return {CommandLine::Action::Misuse,
                    (option ? "unknown option '" : "unexpected argument '") + arg + "'"};
        }
        // Only Play gives way: "--version --help" stays Version.
        if (line.action == CommandLine::Action::Play) line.action = asked;
    }
    return line;
}

std::string version_text() { return std::string("tilora ") + TILORA_VERSION; }

std::string usage_text() {
    return "Usage: tilora [OPTION]\n"
           "A sliding-tile puzzle for one player, two players at one machine, or two over the\n"
           "local network. With no option the game window opens.\n"
           "\n"
           "      --no-animations  show every change at once: tiles neither slide nor grow\n"
           "  -h, --help           show this help and exit\n"
           "      --version        show the version and exit\n";
}
