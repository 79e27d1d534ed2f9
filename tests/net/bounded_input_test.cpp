// Bounded input: the one nickname rule, applied where a name is typed, joined or listed,
// and a host that refuses what breaks it without a trace.
#include <gtest/gtest.h>

#include "wire/nickname.h"
#include "net/snapshot.h"
#include "net/support/host_fixture.h"

namespace {

std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct NameCase {
    std::string name;
    std::string fault;
};

const std::string TOO_LONG = "昵称超过32个字符";
const std::string CONTROL = "昵称含有控制字符";
const std::string MISSING = "加入请求缺少有效的昵称";

// What check_nickname says of `name`; "" when it takes it.
std::string fault_of(const std::string& name) {
    try {
        check_nickname(name);
        return "";
    } catch (const PacketError& error) {
        return error.what();
    }
}

TEST(Nickname, OneRuleForEveryName) {
    const NameCase cases[] = {
        {"a", ""},
        {"玩家_1234", ""},
        {repeated("a", 32), ""},
        {repeated("玩", 32), ""},            // 96 bytes, 32 characters
        {repeated("😀", 32), ""},            // 4-byte characters count once
        {" 前后有空格 ", ""},                 // only a blank name is refused
        {"a b", ""},
        {"\u00A0x", ""},                    // no-break space is printable
        {repeated("a", 33), TOO_LONG},
        {repeated("玩", 33), TOO_LONG},
        {std::string(65000, 'n'), TOO_LONG},
        {"", MISSING},
        {"   ", MISSING},
        {" \t\r\n", MISSING},
        {"a\nb", CONTROL},
        {"a\tb", CONTROL},
        {std::string("a\0b", 3), CONTROL},
        {"a\x7f", CONTROL},
        {"a\u0085b", CONTROL},              // C1 next line
        {"a\u009fb", CONTROL},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_of(c.name), c.fault) << "name of " << c.name.size() << " bytes";
}

TEST(Nickname, StateChecksBoundTheMessageAndEveryListedName) {
    const Json ok = Json::parse(R"({"0": ["host", "a"], "1": "a", "2": null})");
    EXPECT_NO_THROW(check_players(ok));
    EXPECT_NO_THROW(check_snapshot(Json{{"message", repeated("消", 256)}, {"players", ok}}));
    EXPECT_THROW(check_snapshot(Json{{"message", repeated("消", 257)}}), SnapshotError);
    for (const std::string& bad : {repeated("a", 33), std::string(" "), std::string("x\ny")}) {
        EXPECT_THROW(check_players(Json{{"0", Json::array({"host", bad})}}), SnapshotError) << bad;
        EXPECT_THROW(check_players(Json{{"0", Json::array({"host"})}, {"1", bad}}), SnapshotError) << bad;
        EXPECT_THROW(check_players(Json{{"2", bad}}), SnapshotError) << bad;
    }
}

// Host with "a" and "b" admitted; one more connection tries a join with a broken name.
class RefusedNameTest : public HostTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RefusedNameTest, JoinIsRefusedWithOneLineAndNoTrace) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    const Json table_before = table();
    const Json players_before = players();

    auto bad = connect();
    const std::size_t mark = console.mark();
    ASSERT_TRUE(bad->join(GetParam().name, "1700000002"));
    EXPECT_TRUE(bad->closed_within()) << "the connection is closed without a reply";
    EXPECT_TRUE(console.wait_for_line("拒绝连接：" + GetParam().fault, mark));
    EXPECT_EQ(console.count_prefix("玩家 ", mark), 0u);
    EXPECT_EQ(table(), table_before);
    EXPECT_EQ(players(), players_before);
    EXPECT_TRUE(a->quiet_for());
    EXPECT_TRUE(b->quiet_for());
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values(NameCase{std::string(65000, 'n'), TOO_LONG},
                                           NameCase{repeated("玩", 33), TOO_LONG}, NameCase{"a\nb", CONTROL},
                                           NameCase{"\u0085", CONTROL}, NameCase{" ", MISSING}),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// A 65,000-character name used to go into the room list, after which every join notice
// and host state passed the 65,536-byte reader limit and every real client lost its link.
TEST_F(HostTest, AfterAHugeNameIsRefusedLaterNoticesAndStatesStaySmall) {
    auto a = admit("a", "1700000001");
    auto huge = connect();
    ASSERT_TRUE(huge->join(std::string(65000, 'n'), "1700000001"));
    EXPECT_TRUE(huge->closed_within());

    const std::string longest = repeated("玩", 32);
    auto b = admit(longest, "1700000003", {a.get()});
    EXPECT_EQ(players()["0"], Json::array({"host", "a", longest}));

    on_record([](GameTilora& g) {
        g.message = std::string(256, 'm');
        g.broadcast_state();
        return 0;
    });
    for (Stream* member : {a.get(), b.get()}) {
        const auto state = member->next();
        ASSERT_TRUE(state) << "every client keeps its link";
        EXPECT_EQ(state->type(), "content");
        EXPECT_LT(state->body.size(), 2000u);
        EXPECT_EQ(state->payload()["players"]["0"], Json::array({"host", "a", longest}));
    }
    // The longest name a client may have travels in a relayed state too.
    const std::string relayed = make_state(4, R"({"0": ["host", "a", ")" + longest + R"("], "1": ")" + longest +
                                                  R"(", "2": null})", 0, 1, std::string(256, 'm'), "null",
                                           "[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]", "dual")
                                    .text();
    ASSERT_TRUE(b->send("content", relayed));
    const auto seen = a->next();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->payload_text(), relayed);
}

}  // namespace
