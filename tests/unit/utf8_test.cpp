// Walking UTF-8 by code point: the one walker behind typed text, cut names and discovery answers.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

// "a", "é" (2 bytes), "玩" (3 bytes), "😀" (4 bytes).
const std::string MIXED = "a\xC3\xA9\xE7\x8E\xA9\xF0\x9F\x98\x80";

TEST(Utf8, NextCodePointStepsOverWholeCharacters) {
    const struct {
        std::string text;
        std::size_t from, to;
    } cases[] = {
        {MIXED, 0, 1}, {MIXED, 1, 3}, {MIXED, 3, 6}, {MIXED, 6, 10},
        {"\xE7\x8E", 0, 2},       // cut short: stops at the end
        {"\x80\x80" "a", 0, 2},  // a stray continuation byte is taken with the ones after it
    };
    for (const auto& c : cases) EXPECT_EQ(next_code_point(c.text, c.from), c.to) << c.from;
}

TEST(Utf8, FirstCodePointsNeverSplitsACharacter) {
    const struct {
        std::size_t limit;
        std::size_t bytes;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {9, 10}};
    for (const auto& c : cases) EXPECT_EQ(first_code_points(MIXED, c.limit), MIXED.substr(0, c.bytes)) << c.limit;
}

TEST(Utf8, DropLastCodePointTakesItsContinuationBytes) {
    std::string text = MIXED;
    for (const std::size_t left : {6u, 3u, 1u, 0u, 0u}) {
        drop_last_code_point(text);
        EXPECT_EQ(text, MIXED.substr(0, left));
    }
    text = "\x80\x80";  // nothing but continuation bytes: all of them go
    drop_last_code_point(text);
    EXPECT_EQ(text, "");
}

}  // namespace
