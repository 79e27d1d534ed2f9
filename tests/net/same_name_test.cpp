// Names that look alike are one name at the host: white space at either end, the
// ideographic space included, and the characters that show nothing anywhere make no new
// name. Raw protocol clients over loopback; another "machine" is a client bound to 127.0.0.2.
#include <gtest/gtest.h>

#include <string>

#include "net/support/host_fixture.h"
#include "wire/nickname.h"

namespace {

const char* OTHER_MACHINE = "127.0.0.2";
const std::string EMPTY_BOARD = "[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]";

// Spellings a player cannot tell from "Alice" in the room list or on a seat.
const char* const ALICE_LOOKALIKES[] = {
    "Alice ",         " Alice",        "\u3000Alice\u3000", "Alice\u200B",  "Al\u200Bice",
    "\u200EAlice",    "Alice\u00AD",   "\uFEFFAlice",       "Alice\u2060",  "\u200C Alice \u200F",
    "\u00A0Alice\u205F",  "Alice\u2064",
};

TEST(Nickname, NamesThatLookAlikeShareOneKey) {
    for (const char* name : ALICE_LOOKALIKES) EXPECT_EQ(nickname_key(name), "Alice") << name;

    struct Case {
        const char* a;
        const char* b;
    };
    // What a player does see tells names apart.
    for (const Case c : {Case{"Alice", "alice"}, Case{"Alice", "A lice"}, Case{"Alice", "Alice."},
                         Case{"\U0001F469\u200D\U0001F4BB", "\U0001F469\U0001F4BB"},  // the joiner is kept
                         Case{"玩家", "玩 家"}})
        EXPECT_NE(nickname_key(c.a), nickname_key(c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(nickname_key("A\u200Db"), "A\u200Db");

    // A name that is nothing but such characters is no name.
    for (const char* blank : {"\u200B", "\u3000", "\uFEFF \u00AD", "\u2060\u3000\u200B"}) {
        EXPECT_EQ(nickname_key(blank), "") << blank;
        EXPECT_THROW(check_nickname(blank), PacketError) << blank;
    }
}

TEST(Nickname, ATypedNameIsTrimmedOfWhatShowsNothingAtItsEnds) {
    struct Case {
        const char* typed;
        const char* used;
    };
    for (const Case c : {Case{"\u3000小明\u200B", "小明"}, Case{"\uFEFF Bob \u200F", "Bob"},
                         Case{"A\u200Bb", "A\u200Bb"}, Case{"甲 乙", "甲 乙"}, Case{"\u200B\u3000", ""}})
        EXPECT_EQ(trimmed_nickname(c.typed), c.used) << c.typed;
}

std::string state_with_players(const std::string& players) {
    return make_state(1, players, 0, 1, "", "null", EMPTY_BOARD, "dual").text();
}

TEST_F(HostTest, ALookalikeOfAHeldNameFromAnotherMachineIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows answers only 127.0.0.1 on loopback";
#endif
    auto alice = admit("Alice", "1700000001");
    const Json before = players();
    for (const char* name : ALICE_LOOKALIKES) {
        SCOPED_TRACE(name);
        const std::size_t mark = console.mark();
        Stream joiner(port, 0, OTHER_MACHINE);
        ASSERT_TRUE(joiner.join(name, "1700000002"));
        const auto refusal = joiner.next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type(), "kill");
        EXPECT_EQ(refusal->payload(), Json::parse(R"({"reason": "昵称已被使用"})"));
        EXPECT_TRUE(joiner.closed_within());
        EXPECT_EQ(console.count("拒绝连接：" + std::string(name) + " 昵称已被使用", mark), 1u);
    }
    EXPECT_EQ(players(), before);
    EXPECT_TRUE(alice->quiet_for()) << "the room never saw the lookalikes";
}

TEST_F(HostTest, ALookalikeOfTheHostsNameIsRefused) {
    for (const char* name : {"host ", "\u3000host", "ho\u200Bst", "\uFEFFhost"}) {
        SCOPED_TRACE(name);
        Stream joiner(port);
        ASSERT_TRUE(joiner.join(name, "1700000002"));
        const auto refusal = joiner.next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload(), Json::parse(R"({"reason": "昵称已被使用"})"));
    }
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host"], "1": null, "2": null})"));
}

TEST_F(HostTest, ALookalikeFromTheSameMachineTakesThePlaceBackUnderItsNewSpelling) {
    server->set_away_limit(std::chrono::milliseconds(0));  // a closed link leaves at once here
    auto alice = admit("Alice", "1700000001");
    auto bob = admit("Bob", "1700000001", {alice.get()});
    ASSERT_TRUE(alice->send("content", state_with_players(R"({"0": ["host", "Alice", "Bob"], "1": "Alice", "2": "Bob"})")));
    ASSERT_TRUE(bob->next());

    // The same machine joins again, its box now ending in a zero-width space.
    const std::string respelled = "Alice\u200B";
    auto again = rejoin(respelled, "1700000009");
    EXPECT_TRUE(alice->closed_within()) << "the old link is closed";
    // The others learn the new spelling from the host's state, which changes no screen.
    const auto news = bob->next();
    ASSERT_TRUE(news && news->type() == "content");
    EXPECT_EQ(console.count("玩家 Alice 离开房间"), 0u);
    const Json expected = {{"0", {"host", respelled, "Bob"}}, {"1", respelled}, {"2", "Bob"}};
    EXPECT_EQ(players(), expected) << "one name, kept as sent, still on its seat";
    EXPECT_EQ(table(), Json::parse(R"([["1700000009", ["Alice\u200B"]], ["1700000001", ["Bob"]]])"));

    // Its states are relayed under the new spelling, and when it leaves the name goes once.
    ASSERT_TRUE(again->send("content", state_with_players(write_json(expected))));
    const auto relayed = bob->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->payload()["players"], expected);
    again->close();
    EXPECT_TRUE(eventually([&] { return players() == Json::parse(R"({"0": ["host", "Bob"], "1": null, "2": "Bob"})"); }));
}

}  // namespace
