// The kept file's format: what is written reads back the same, and anything else, a
// damaged byte, a cut-off file or a state the rules cannot make, is refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>

#include "keep/kept_state.h"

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
    KeptState smallest_window, largest_window;
    smallest_window.window_size = KEPT_MIN_WINDOW;
    largest_window.window_size = Point{KEPT_MAX_WINDOW_SIDE, KEPT_MAX_WINDOW_SIDE};
    for (const KeptState& state : {KeptState{}, full_state(), smallest_window, largest_window}) {
        const DecodedKept decoded = decode_kept(encode_kept(state));
        ASSERT_TRUE(decoded.state) << decoded.fault;
        EXPECT_EQ(*decoded.state, state);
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

TEST(KeptFormat, RefusesWhatTheRulesCannotMake) {
    const std::string board = R"("board":[[2,0,0,0],[0,4,0,0],[0,0,0,0],[0,0,0,8]])";
    struct Case {
        const char* body;
        const char* fault;
    };
    const std::string single = std::string(R"({"best":0,"single":{)") + board;
    const std::string dual = std::string(R"({"best":0,"dual":{)") + board;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"best":0,"single":{"board":[[3,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "格子的值 3"},
        {R"({"best":0,"single":{"board":[[262144,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "格子"},
        {R"({"best":0,"single":{"board":[[-2,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "格子"},
        {R"({"best":0,"single":{"board":[[1,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "格子的值 1"},
        {R"({"best":0,"single":{"board":[[2.5,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "不是整数"},
        {R"({"best":0,"single":{"board":[[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "4 行"},
        {R"({"best":0,"single":{"board":[[0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1}})", "4 列"},
        {single + R"(,"score":-4,"turn":1}})", "score"},
        {single + R"(,"score":"4","turn":1}})", "score"},
        {single + R"(,"score":4,"turn":2}})", "turn"},
        {dual + R"(,"score":4,"turn":3}})", "turn"},
        {dual + R"(,"score":4,"turn":1,"selected":[0,1]}})", "玩家1"},
        {dual + R"(,"score":4,"turn":2,"selected":[0,0]}})", "不是空的"},
        {dual + R"(,"score":4,"turn":2,"selected":[4,0]}})", "selected"},
        {dual + R"(,"score":4}})", "缺少 turn"},
        {R"({"best":-1})", "best"},
        {R"({"nickname":"x"})", "缺少 best"},
        {R"({"best":0,"nickname":"a\u0007b"})", "nickname"},
        {R"({"best":0,"nickname":"123456789012345678901234567890123"})", "nickname"},
        {R"({"best":0,"address":7})", "address"},
        {R"([1,2])", "对象"},
        {R"({"best":0)", "对象"},
        // Each side from the window's smallest to 16384.
        {R"({"best":0,"window":[149,900]})", "window 超出范围"},
        {R"({"best":0,"window":[450,192]})", "window 超出范围"},
        {R"({"best":0,"window":[16385,900]})", "window 超出范围"},
        {R"({"best":0,"window":[450,16385]})", "window 超出范围"},
        {R"({"best":0,"window":[-450,900]})", "window 超出范围"},
        {R"({"best":0,"window":[450,18446744073709551615]})", "window 超出范围"},
        {R"({"best":0,"window":[450.5,900]})", "window 不是整数"},
        {R"({"best":0,"window":[450,"900"]})", "window 不是整数"},
        {R"({"best":0,"window":[450]})", "宽和高"},
        {R"({"best":0,"window":[450,900,1]})", "宽和高"},
        {R"({"best":0,"window":{"width":450,"height":900}})", "宽和高"},
        {R"({"best":0,"window":null})", "宽和高"},
    };
    for (const auto& [body, fault] : cases) {
        const DecodedKept decoded = decode_kept(with_body(body));
        EXPECT_FALSE(decoded.state) << body;
        EXPECT_NE(decoded.fault.find(fault), std::string::npos) << body << ": " << decoded.fault;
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
