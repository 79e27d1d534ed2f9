// The kept file's format: what is written reads back the same, and anything else, a
// damaged byte, a cut-off file or a state the rules cannot make, is refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "store/kept_state.h"

namespace {

KeptState full_state() {
    KeptState state;
    state.single = KeptGame{{{{2, 4, 8, 16}, {0, 0, 0, 0}, {1024, 0, 0, 131072}, {2, 0, 0, 2}}}, 2468, 1, std::nullopt};
    state.dual = KeptGame{{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 8}}}, 12, 2, std::pair{3, 0}};
    state.best = 90000;
    state.nickname = "玩家_小明";
    state.address = "192.168.1.20:1146";
    state.window_size = Point{450, 900};
    return state;
}

// Exactly as a game from before the window's size was kept wrote it.
constexpr std::string_view FILE_WITHOUT_A_SIZE =
    "tilora-kept 1 ad6df737\n"
    R"({"address":"10.0.0.9:900","best":2468,"dual":{"board":[[2,0,0,0],[0,4,0,0],[0,0,0,0],[0,0,0,8]],"score":12,)"
    R"("selected":[3,0],"turn":2},"nickname":"玩家_小明","single":{"board":[[2,4,8,16],[0,0,0,0],[1024,0,0,131072],)"
    R"([2,0,0,2]],"score":2468,"turn":1}})"
    "\n";

std::string with_body(const std::string& body) {
    char header[40];
    std::snprintf(header, sizeof header, "tilora-kept 1 %08x\n", crc32_of(body));
    return header + body + "\n";
}

TEST(KeptFormat, WhatIsWrittenReadsBackTheSame) {
    KeptState smallest_window, largest_window, longest_address, longest_host;
    smallest_window.window_size = KEPT_MIN_WINDOW;
    largest_window.window_size = Point{KEPT_MAX_WINDOW_SIDE, KEPT_MAX_WINDOW_SIDE};
    // All the address box holds, and the longest host name with a port.
    longest_address.address = std::string(MAX_ADDRESS_BYTES - 3, 'a') + "玩";
    longest_host.address = std::string(253, 'h') + ":65535";
    longest_host.nickname = "玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家玩家";  // 32
    for (const KeptState& state :
         {KeptState{}, full_state(), smallest_window, largest_window, longest_address, longest_host}) {
        const DecodedKept decoded = decode_kept(encode_kept(state));
        ASSERT_TRUE(decoded.state) << decoded.fault;
        EXPECT_EQ(*decoded.state, state);
    }
}

// Whatever the game hands over, the file it gets reads back: a member the reader would
// refuse is left out, the rest is written, and writing never throws.
TEST(KeptFormat, TheWriterLeavesOutOnlyWhatTheReaderWouldRefuse) {
    const struct {
        const char* name;
        void (*spoil)(KeptState&);
        void (*expect)(KeptState&);  // full_state() as it reads back
    } cases[] = {
        {"nickname not UTF-8", [](KeptState& s) { s.nickname = "\xFF\xE7\x8E"; }, [](KeptState& s) { s.nickname.clear(); }},
        {"address cut inside a character", [](KeptState& s) { s.address = "10.0.0.9:900\xE7"; },
         [](KeptState& s) { s.address.clear(); }},
        {"address past the box's bound", [](KeptState& s) { s.address = std::string(MAX_ADDRESS_BYTES + 1, 'a'); },
         [](KeptState& s) { s.address.clear(); }},
        {"address with a line break", [](KeptState& s) { s.address = "a\nb"; }, [](KeptState& s) { s.address.clear(); }},
        {"nickname of 33 characters", [](KeptState& s) { s.nickname = std::string(33, 'n'); },
         [](KeptState& s) { s.nickname.clear(); }},
        {"empty single board",
         [](KeptState& s) { s.single = KeptGame{}; },
         [](KeptState& s) { s.single.reset(); }},
        {"selection on a tile",
         [](KeptState& s) { s.dual->selected_cell = std::pair{0, 0}; },
         [](KeptState& s) { s.dual.reset(); }},
        {"window too small", [](KeptState& s) { s.window_size = Point{10, 10}; }, [](KeptState& s) { s.window_size.reset(); }},
    };
    for (const auto& c : cases) {
        KeptState state = full_state();
        c.spoil(state);
        std::string written;
        ASSERT_NO_THROW(written = encode_kept(state)) << c.name;
        const DecodedKept decoded = decode_kept(written);
        ASSERT_TRUE(decoded.state) << c.name << ": " << decoded.fault;
        KeptState expected = full_state();
        c.expect(expected);
        EXPECT_EQ(*decoded.state, expected) << c.name;
    }
}

TEST(KeptFormat, AFileWithoutAWindowSizeStillReads) {
    const DecodedKept decoded = decode_kept(FILE_WITHOUT_A_SIZE);
    ASSERT_TRUE(decoded.state) << decoded.fault;
    KeptState expected = full_state();
    expected.best = 2468;
    expected.address = "10.0.0.9:900";
    expected.window_size.reset();
    EXPECT_EQ(*decoded.state, expected);
}

// What lets the file keep its version when a field is added: a reader passes over fields
// it does not know, as readers of this version did with the window's size.
TEST(KeptFormat, AFieldOfALaterGameIsPassedOver) {
    const DecodedKept decoded = decode_kept(with_body(R"({"best":8,"later":{"a":[1,2]}})"));
    ASSERT_TRUE(decoded.state) << decoded.fault;
    EXPECT_EQ(decoded.state->best, 8);
}

TEST(KeptFormat, ChecksumIsZlibsCrc32) { EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u); }

TEST(KeptFormat, EveryCutOffFileAndEveryDamagedByteIsRefused) {
    const std::string good = encode_kept(full_state());
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decode_kept(good.substr(0, n)).state) << "cut off after " << n << " bytes";
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const unsigned char flip : {0x01, 0x20, 0x80}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            EXPECT_FALSE(decode_kept(bad).state) << "byte " << i << " ^ " << int(flip);
        }
    }
}

// Only what spoils the file as a whole makes it unusable: its header, checksum or JSON.
TEST(KeptFormat, RefusesAFileWhoseBodyIsNoObject) {
    for (const char* body : {R"([1,2])", R"({"best":0)", R"("text")", R"({"nickname":"\ud800"})"}) {
        const DecodedKept decoded = decode_kept(with_body(body));
        EXPECT_FALSE(decoded.state) << body;
        EXPECT_EQ(decoded.fault, "内容不是 JSON 对象") << body;
    }
}

// A member the rules cannot make is dropped with its reason; every other member of the
// file stands, so a long address or a damaged game costs nothing else.
TEST(KeptFormat, AMemberTheRulesCannotMakeIsDroppedAndTheRestKept) {
    const std::string board = R"("board":[[2,0,0,0],[0,4,0,0],[0,0,0,0],[0,0,0,8]])";
    const std::string game = std::string("{") + board;
    const std::string empty_board = R"("board":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]])";
    const std::string one_tile = R"("board":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]])";
    const struct {
        const char* member;
        std::string value;  // none: the member is missing
        const char* fault;
    } cases[] = {
        {"single", R"({"board":[[3,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":0,"turn":1})", "格子的值 3"},
        {"single", R"({"board":[[262144,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":0,"turn":1})", "格子"},
        {"single", R"({"board":[[-2,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":0,"turn":1})", "格子"},
        {"single", R"({"board":[[1,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":0,"turn":1})", "格子的值 1"},
        {"single", R"({"board":[[2.5,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":0,"turn":1})", "不是整数"},
        {"single", R"({"board":[[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1})", "4 行"},
        {"single", R"({"board":[[0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1})", "4 列"},
        {"single", game + R"(,"score":-4,"turn":1})", "score"},
        {"single", game + R"(,"score":"4","turn":1})", "score"},
        {"single", game + R"(,"score":4,"turn":2})", "turn"},
        {"single", "[]", "对局不是对象"},
        // Boards the rules never leave: a game starts with two tiles, and a slide and the
        // tile after it leave two at least; only player 2's turn waits for its tile.
        {"single", "{" + empty_board + R"(,"score":0,"turn":1})", "0 个方块"},
        {"single", "{" + one_tile + R"(,"score":0,"turn":1})", "1 个方块"},
        {"dual", "{" + one_tile + R"(,"score":0,"turn":1})", "1 个方块"},
        {"dual", "{" + empty_board + R"(,"score":0,"turn":2})", "0 个方块"},
        {"dual", game + R"(,"score":4,"turn":3})", "turn"},
        {"dual", game + R"(,"score":4,"turn":1,"selected":[0,1]})", "玩家1"},
        {"dual", game + R"(,"score":4,"turn":2,"selected":[0,0]})", "不是空的"},
        {"dual", game + R"(,"score":4,"turn":2,"selected":[4,0]})", "selected"},
        {"dual", game + R"(,"score":4})", "缺少 turn"},
        {"best", "-1", "best"},
        {"best", "", "缺少 best"},
        {"nickname", R"("a\u0007b")", "nickname"},
        {"nickname", R"("123456789012345678901234567890123")", "nickname"},
        {"address", "7", "address"},
        {"address", "\"" + std::string(MAX_ADDRESS_BYTES + 1, 'a') + "\"", "address"},
        {"address", R"("10.0.0.9:900\n")", "address"},
        // Each side from the window's smallest to 16384.
        {"window", "[149,900]", "window 超出范围"},
        {"window", "[450,192]", "window 超出范围"},
        {"window", "[16385,900]", "window 超出范围"},
        {"window", "[450,16385]", "window 超出范围"},
        {"window", "[-450,900]", "window 超出范围"},
        {"window", "[450,18446744073709551615]", "window 超出范围"},
        {"window", "[450.5,900]", "window 不是整数"},
        {"window", R"([450,"900"])", "window 不是整数"},
        {"window", "[450]", "宽和高"},
        {"window", "[450,900,1]", "宽和高"},
        {"window", R"({"width":450,"height":900})", "宽和高"},
        {"window", "null", "宽和高"},
    };
    const std::string whole = encode_kept(full_state());
    const nlohmann::json good = nlohmann::json::parse(whole.substr(whole.find('\n') + 1));
    for (const auto& c : cases) {
        nlohmann::json body = good;
        if (c.value.empty())
            body.erase(c.member);
        else
            body[c.member] = nlohmann::json::parse(c.value);
        const DecodedKept decoded = decode_kept(with_body(body.dump()));
        ASSERT_TRUE(decoded.state) << c.value << ": " << decoded.fault;
        ASSERT_EQ(decoded.dropped.size(), 1u) << c.value;
        EXPECT_NE(decoded.dropped[0].find(c.fault), std::string::npos) << c.value << ": " << decoded.dropped[0];
        KeptState expected = full_state();
        const std::string member = c.member;
        if (member == "single") expected.single.reset();
        if (member == "dual") expected.dual.reset();
        if (member == "best") expected.best = expected.single->score;  // never below the kept game's
        if (member == "nickname") expected.nickname.clear();
        if (member == "address") expected.address.clear();
        if (member == "window") expected.window_size.reset();
        EXPECT_EQ(*decoded.state, expected) << c.value;
    }
}

TEST(KeptFormat, NamesAFileOfANewerVersionAsSuch) {
    std::string newer = encode_kept(full_state());
    newer.replace(0, 13, "tilora-kept 7");
    EXPECT_EQ(decode_kept(newer).fault, "存档来自更新的版本 (7)");
}

TEST(KeptFormat, BestIsNeverBelowTheKeptScore) {
    const DecodedKept decoded = decode_kept(
        with_body(R"({"best":10,"single":{"board":[[2,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,2]],"score":64,"turn":1}})"));
    ASSERT_TRUE(decoded.state) << decoded.fault;
    EXPECT_EQ(decoded.state->best, 64);
}

}  // namespace
