// Game controllers read by state: one press per push, the stick as the D-pad, plugging.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/gamepads.h"

namespace {

TEST(Gamepads, EachPushIsOnePressTheStickCountsAsTheDpadAndAPadComesBack) {
    const auto path = std::filesystem::temp_directory_path() / ("tilora-pad-" + std::to_string(std::random_device{}()));
    std::ofstream(path) << "press a\nstick left\nstick up\nunplug\n";
    const std::string name = path.string();
    Gamepads pads(name.c_str());
    std::vector<Event> presses;
    bool gone = false;
    for (int read = 0; read < 40; ++read) {
        pads.read(presses);
        gone = gone || !pads.any();
        if (read == 20) std::ofstream(path, std::ios::app) << "plug\npress start\n";
    }
    std::filesystem::remove(path);
    std::vector<Pad> got;
    for (const Event& e : presses) {
        EXPECT_EQ(e.type, Event::Type::PadDown);
        got.push_back(e.pad);
    }
    EXPECT_EQ(got, (std::vector<Pad>{Pad::A, Pad::Left, Pad::Up, Pad::Start}));
    EXPECT_TRUE(gone) << "unplugged, no pad is open";
    EXPECT_TRUE(pads.any()) << "plugged in again";
}

}  // namespace
