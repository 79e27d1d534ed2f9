// Text from outside the game is checked once, where it enters: what an input method
// types or composes becomes valid UTF-8 before any box sees it, and each box holds no
// more than its readers take.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "app/window.h"
#include "base/utf8.h"
#include "game_tilora.h"
#include "support/scripted_random.h"
#include "screens/screen_table.h"

namespace {

// Checks the two points where outside text is made valid: valid_utf8 itself, by a table of
// ill-formed sequences and then by 2000 random strings, and translate_events, whose events must
// already carry mended text. The last test follows text on into the connection screen's boxes by
// passing key events to its handle, where a byte bound limits the address and a character bound
// the nickname. FFFD is the three-byte encoding of U+FFFD, the mark expected in place of bad
// input.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachIllFormedSequenceAndKeepsTheRest) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"valid text untouched", "a\xC3\xA9\xE7\x8E\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xE7\x8E\xA9\xF0\x9F\x98\x80"},
        {"a byte no character starts with", "a\xFF" "b", "a" + FFFD + "b"},
        {"a Chinese character cut off", "\xE7\x8E\xA9\xE7\x8E", "\xE7\x8E\xA9" + FFFD},
        {"cut off, then more text", "\xE7\x8E" "ab", FFFD + "ab"},
        {"a stray continuation byte", "\x80", FFFD},
        {"an overlong slash", "\xC0\xAF", FFFD + FFFD},
        {"a surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"a cut-off emoji", "\xF0\x9F\x98", FFFD},
        {"a NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.name;
        // The checker and the mender have to agree: a row is valid exactly when mending leaves it
        // unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
    }
    // The fixed seed gives the same strings on each run, so the k printed by a failure leads back
    // to its input.
    std::mt19937 random(7);
    for (int k = 0; k < 2000; ++k) {
        std::string bytes(random() % 24, '\0');
        // One byte in four is forced into 0x80 to 0xFF and the others take any value, so about 5
        // in 8 are non-ASCII (1/4 + 3/4 × 1/2).
        for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 256);
        const std::string mended = valid_utf8(bytes);
        ASSERT_TRUE(is_valid_utf8(mended)) << k;
        if (is_valid_utf8(bytes)) {
            EXPECT_EQ(mended, bytes);
        }
    }
}

SDL_Event text_event(Uint32 type, const char* bytes) {
    SDL_Event e{};
    e.type = type;
    char* into = type == SDL_TEXTINPUT ? e.text.text : e.edit.text;
    // The event starts zeroed, so stopping one byte short of the buffer keeps a terminating NUL
    // however long the input is.
    std::strncpy(into, bytes, sizeof e.text.text - 1);
    return e;
}

TEST(TextEntry, TypedAndComposedTextIsValidUtf8BeforeABoxSeesIt) {
    const SDL_Event events[] = {text_event(SDL_TEXTEDITING, "ni\xE7\x8E"), text_event(SDL_TEXTINPUT, "\xFF\xE4\xBD\xA0")};
    const std::vector<Event> out = translate_events(events, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, Event::Type::Composition);
    EXPECT_EQ(out[0].text, "ni" + FFFD);
    EXPECT_EQ(out[1].text, FFFD + "\xE4\xBD\xA0");
}

TEST(TextEntry, TheAddressBoxHoldsWhatTheKeptFileTakesCutAtAWholeCharacter) {
    GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
    Screens screens(nullptr);
    auto lock = game.lock_record();
    game.game_state = Screen::Connect;
    screens.connection.ip_box.is_selected = true;
    const Point nowhere{0, 0};
    // A long chat line with an address in it: the box keeps what fits.
    std::string line(250, 'x');
    // Three of these three-byte characters bring the line to 250 + 9 = 259 bytes; a fourth would
    // end at 262.
    line += "房间在这里:1145 ";
    line.append(2000, 'y');
    screens.connection.handle(game, Event::key_down(Key::Paste, line), nowhere);
    EXPECT_EQ(screens.connection.ip_box.text.size(), 259u) << "the next character, 3 bytes, would pass 260";
    EXPECT_EQ(screens.connection.ip_box.text, line.substr(0, 259));
    EXPECT_TRUE(is_valid_utf8(screens.connection.ip_box.text));
    // One byte is still free, so the first z goes in and the second is dropped: 260 itself is
    // allowed.
    screens.connection.handle(game, Event::key_down(Key::Other, "z"), nowhere);
    EXPECT_EQ(screens.connection.ip_box.text.size(), 260u);
    screens.connection.handle(game, Event::key_down(Key::Other, "z"), nowhere);
    EXPECT_EQ(screens.connection.ip_box.text.size(), 260u);

    // A host name of 253 bytes and a port fit whole.
    screens.connection.ip_box.text.clear();
    std::string longest(253, 'h');
    longest += ":65535";
    screens.connection.handle(game, Event::key_down(Key::Paste, longest), nowhere);
    EXPECT_EQ(screens.connection.ip_box.text, longest);

    // The nickname keeps its bound in characters.
    screens.connection.ip_box.is_selected = false;
    // The selection decides which box takes the paste, so it has to leave the address box first.
    screens.connection.nickname_box.is_selected = true;
    screens.connection.handle(game, Event::key_down(Key::Paste, std::string(40, 'n')), nowhere);
    EXPECT_EQ(screens.connection.nickname_box.text, std::string(32, 'n'));
}

}  // namespace
