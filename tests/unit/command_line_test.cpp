// Reading the command line: the options, their mixtures and the misuses.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using Action = CommandLine::Action;

// Passes argument lists, without the program's name, to parse_command_line and compares the
// action, the complaint and the animations switch that come back. The tables cover single options,
// mixtures and misuse, where a misuse must also name the argument at fault. The last test checks
// the help and version texts by their form, so that new wording or a new version number doesn't
// break it.
struct Case {
    std::vector<std::string> args;
    Action action;
    std::string complaint;
};

TEST(CommandLine, OptionsAloneMixedAndMisused) {
    const Case cases[] = {
        {{}, Action::Play, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        // Of two valid options the first decides.
        {{"--version", "--help"}, Action::Version, ""},
        {{"-h", "--version"}, Action::Help, ""},
        {{"--"}, Action::Play, ""},
        // One bad argument spoils any mixture, wherever it stands.
        {{"--bogus"}, Action::Misuse, "unknown option '--bogus'"},
        {{"--version", "--bogus"}, Action::Misuse, "unknown option '--bogus'"},
        {{"-x", "--help"}, Action::Misuse, "unknown option '-x'"},
        {{"--help", "board.txt"}, Action::Misuse, "unexpected argument 'board.txt'"},
        {{"-"}, Action::Misuse, "unexpected argument '-'"},
        {{"--help=yes"}, Action::Misuse, "unknown option '--help=yes'"},
        {{"--Version"}, Action::Misuse, "unknown option '--Version'"},
        {{"-hv"}, Action::Misuse, "unknown option '-hv'"},
        // After "--" everything is an argument, and the game takes none.
        {{"--", "--help"}, Action::Misuse, "unexpected argument '--help'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Joins the arguments again so that a failure prints the command line as a user would have
        // typed it.
        for (const auto& a : c.args) shown += " " + a;
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, c.action) << "tilora" << shown;
        EXPECT_EQ(line.complaint, c.complaint) << "tilora" << shown;
    }
}

TEST(CommandLine, NoAnimationsGoesWithPlayingAndWithTheOtherOptions) {
    struct Switch {
        std::vector<std::string> args;
        Action action;
        bool animations;
    };
    const Switch cases[] = {
        {{}, Action::Play, true},
        {{"--no-animations"}, Action::Play, false},
        {{"--no-animations", "--no-animations"}, Action::Play, false},
        {{"--no-animations", "--version"}, Action::Version, false},
        {{"--", "--no-animations"}, Action::Misuse, true},
        {{"--no-animation"}, Action::Misuse, true},
    };
    for (const Switch& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, c.action) << c.args.size() << " arguments";
        // After a misuse nothing is played, so the switch has no meaning and the value in those
        // rows is not compared.
        if (line.action != Action::Misuse) {
            EXPECT_EQ(line.animations, c.animations) << c.args.size() << " arguments";
        }
    }
}

TEST(CommandLine, UsageListsEveryOptionAndVersionNamesTheProgram) {
    const std::string usage = usage_text();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(usage.rfind("Usage: tilora", 0), 0u) << usage;
    for (const char* option : {"-h", "--help", "--version", "--no-animations"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << " missing from\n" << usage;
    EXPECT_EQ(usage.back(), '\n');
    // The whole text has to match: "tilora 1.2" and "tilora 1.2.3" pass, while "tilora 1" or a
    // line break at the end fails. The usage text, in contrast, must end with one.
    EXPECT_TRUE(std::regex_match(version_text(), std::regex(R"(tilora [0-9]+\.[0-9]+(\.[0-9]+)*)"))) << version_text();
}

}  // namespace
