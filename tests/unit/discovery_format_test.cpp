// The datagrams that find rooms on the local network, and the limits of the answering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/datagram.h"
#include "wire/discovery.h"

namespace {

using namespace discovery;
using namespace std::chrono_literals;

// Encodes sample questions and answers, changes single bytes and checks what the decoders accept
// or refuse, then tests the address rules, the choice of a room's listed address and the limits on
// answering. The bad datagrams are made from valid ones, so each is refused for the one fault it
// carries. Time is passed in as fixed points and never read from a clock, which makes the edges of
// a one-second window exact. The address chooser, the limiter and the episode counter remember
// earlier calls, so the order of calls within a test matters.
Answer sample_answer() { return {0x0102030405060708ull, 0xCAFEF00Du, 1145, 2, 1, true, "小明"}; }

// Works on its own copy, so one valid datagram can serve many rows. The length stays the same,
// which keeps a changed byte from being refused merely for the datagram's size. The position must
// lie inside the datagram.
std::string with_byte(std::string datagram, std::size_t at, char value) {
    datagram.replace(at, 1, 1, value);
    return datagram;
}

TEST(DiscoveryFormat, QuestionAndAnswerComeBackAsSent) {
    // All eight bytes of the nonce differ, so a lost or swapped byte can't go unnoticed.
    EXPECT_EQ(decode_question(encode_question({0xFEDCBA9876543210ull})).nonce, 0xFEDCBA9876543210ull);
    EXPECT_EQ(decode_answer(encode_answer(sample_answer())), sample_answer());
}

TEST(DiscoveryFormat, NoAnswerOutgrowsTheQuestion) {
    Answer longest = sample_answer();
    longest.host_name.clear();
    // Four bytes are the most that UTF-8 needs for a code point, so this name gives the largest
    // possible answer: 40 characters go in as 160 bytes and 32 come back as 128.
    for (int k = 0; k < 40; ++k) longest.host_name += "\xF0\x9F\x98\x80";  // U+1F600
    const std::string datagram = encode_answer(longest);
    // Answering a question must not put more bytes on the network than asking it did.
    EXPECT_LE(datagram.size(), encode_question({1}).size());
    EXPECT_EQ(decode_answer(datagram).host_name.size(), 32u * 4) << "cut to 32 code points";
}

TEST(DiscoveryFormat, NameIsCutAtACharacter) {
    Answer answer = sample_answer();
    // 30 letters and 3 wide characters make 33 code points, one too many. The cut removes the
    // whole last character and leaves 30 + 2·3 = 36 bytes.
    answer.host_name = std::string(30, 'a').append("甲乙丙");
    const Answer decoded = decode_answer(encode_answer(answer));
    EXPECT_EQ(decoded.host_name, std::string(30, 'a').append("甲乙"));
}

struct BadDatagram {
    const char* what;
    std::string bytes;
    bool is_question;
};

TEST(DiscoveryFormat, CorruptTruncatedOversizedAndForeignDatagramsAreRefused) {
    const std::string question = encode_question({42});
    const std::string answer = encode_answer(sample_answer());
    Answer unnamed = sample_answer();
    // The encoder lets a blank name or one with a control character through. Refusing them is the
    // decoder's task, which is why these two can be used as bad input below.
    unnamed.host_name = "";
    Answer controlled = sample_answer();
    controlled.host_name = "a\nb";
    // The changed positions follow the layout: byte 4 is the version, 5 the kind, 18 and 19 the
    // port, 21 the free seats, 22 the flags and 23 the length of the name. Port 1145 is 0x0479, so
    // both of its bytes have to be cleared to reach zero.
    const BadDatagram table[] = {
        {"empty question", "", true},
        {"header only", question.substr(0, HEADER_SIZE), true},
        {"question cut short", question.substr(0, QUESTION_SIZE - 1), true},
        {"question too long", question + '\0', true},
        {"question far too long", question + std::string(2000, '\0'), true},
        {"foreign magic", with_byte(question, 0, 'X'), true},
        {"foreign version", with_byte(question, 4, 2), true},
        {"version zero", with_byte(question, 4, 0), true},
        {"answer sent as a question", with_byte(question, 5, 2), true},
        {"padding not zero", with_byte(question, QUESTION_SIZE - 1, 1), true},
        {"an answer is no question", answer, true},
        {"empty answer", "", false},
        {"answer cut in the fixed part", answer.substr(0, ANSWER_FIXED_SIZE - 1), false},
        {"answer cut in the name", answer.substr(0, answer.size() - 1), false},
        {"answer with a byte more", answer + 'x', false},
        {"answer oversized", answer + std::string(QUESTION_SIZE, 'x'), false},
        {"name length past the end", with_byte(answer, 23, 100), false},
        {"answer of another version", with_byte(answer, 4, 9), false},
        {"question as an answer", question, false},
        {"port zero", with_byte(with_byte(answer, 18, 0), 19, 0), false},
        {"three free seats", with_byte(answer, 21, 3), false},
        {"unknown flag", with_byte(answer, 22, 3), false},
        {"name not UTF-8", with_byte(answer, ANSWER_FIXED_SIZE, '\xFF'), false},
        {"overlong UTF-8 in the name", with_byte(with_byte(answer, ANSWER_FIXED_SIZE, '\xC0'), ANSWER_FIXED_SIZE + 1, '\x80'), false},
        {"blank name", encode_answer(unnamed), false},
        {"control character in the name", encode_answer(controlled), false},
    };
    for (const BadDatagram& bad : table) {
        std::string fault;
        try {
            if (bad.is_question)
                decode_question(bad.bytes);
            else
                decode_answer(bad.bytes);
            // Reached only when the decoder returned normally. An exception of another type than
            // PacketError is not caught here and fails the test as well.
            ADD_FAILURE() << bad.what << ": taken";
        } catch (const PacketError& error) {
            fault = error.what();
        }
        EXPECT_FALSE(fault.empty()) << bad.what << ": no reason given";
    }
}

TEST(DiscoveryFormat, OnlyLocalNetworksCount) {
    const struct {
        Ipv4 address;
        bool local;
    } table[] = {
        {0x0A000001, true},  {0x0AFFFFFF, true},  {0xAC100001, true},  {0xAC1FFFFF, true},  {0xAC200001, false},
        {0xAC0FFFFF, false}, {0xC0A80117, true},  {0xC0A90117, false}, {0xA9FE0101, true},  {0x7F000001, true},
        {0x7F123456, true},  {0x08080808, false}, {0x64400001, false}, {0xFFFFFFFF, false}, {0x00000000, false},
    };
    for (const auto& row : table) EXPECT_EQ(is_local_network_address(row.address), row.local) << ipv4_text(row.address);
}

TEST(DiscoveryFormat, FoundRoomReadsAsTheAddressBoxTakesIt) {
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as the start of another macro argument.
    EXPECT_EQ((FoundRoom{0xC0A80117, sample_answer()}.address_text()), "192.168.1.23:1145");
}

// An answer sent to a network's broadcast address would reach everyone on that network.
TEST(DiscoveryFormat, BroadcastAndNetworkAddressesOfEveryInterfaceAreKnownAsSuch) {
    const std::vector<InterfaceAddress> interfaces = {
        {0xC0A80117, 0xFFFFFF00, false},  // 192.168.1.23/24
        {0x0A010001, 0xFFFF0000, false},  // 10.1.0.1/16
        {0x7F000001, 0xFF000000, true},   // 127.0.0.1/8
        {0xAC100001, 0xFFFFFFFE, false},  // 172.16.0.1/31: two hosts, no broadcast
        {0xA9FE0303, 0xFFFFFFFF, false},  // 169.254.3.3/32
    };
    const struct {
        Ipv4 address;
        bool broadcast_or_network;
    } table[] = {
        {0xC0A801FF, true},  {0xC0A80100, true},  {0xC0A80101, false}, {0xC0A80117, false}, {0xC0A802FF, false},
        {0x0A01FFFF, true},  {0x0A010000, true},  {0x0A0101FF, false}, {0x0A010100, false}, {0x7FFFFFFF, true},
        {0x7F000000, true},  {0xFFFFFFFF, true},  {0xAC100000, false}, {0xAC100001, false}, {0xA9FE0303, false},
    };
    for (const auto& row : table)
        EXPECT_EQ(is_broadcast_or_network_address(row.address, interfaces), row.broadcast_or_network)
            << ipv4_text(row.address);
    EXPECT_TRUE(is_broadcast_or_network_address(0xFFFFFFFF, {})) << "whatever the interfaces say";
}

// A room answers from each of its host's addresses that a question reached; a round of
// questions goes out every two seconds.
TEST(DiscoveryFormat, ARoomIsListedWhereItStillAnswers) {
    const Ipv4 wifi = 0xC0A80105, ethernet = 0x0A000005, loopback = 0x7F000001;
    // Counting from 1000 s keeps the earliest round, at -2, well after the clock's zero.
    const auto at = [](double seconds) {
        return RoomAddress::Clock::time_point(1000s) +
               std::chrono::duration_cast<RoomAddress::Clock::duration>(std::chrono::duration<double>(seconds));
    };
    struct Step {
        const char* what;
        Ipv4 from;
        double when;
        double round_before;  // when the question before the latest went out
        Ipv4 listed;
    };
    // The listed address stays as long as it was heard since the round before. At 4.01 Wi-Fi was
    // last heard at 2.02, after the round at 2, and stays; at 6.01 the round before went out at 4,
    // so Ethernet takes over. Wi-Fi's return doesn't move the listing back while Ethernet answers.
    const Step steps[] = {
        {"first heard on Wi-Fi", wifi, 0.01, -2, wifi},
        {"then on Ethernet, in the same round", ethernet, 0.02, -2, wifi},
        {"Ethernet first in the next round", ethernet, 2.01, 0, wifi},
        {"Wi-Fi answers that round too", wifi, 2.02, 0, wifi},
        {"Wi-Fi gone; it answered the round before", ethernet, 4.01, 2, wifi},
        {"Wi-Fi silent a whole round", ethernet, 6.01, 4, ethernet},
        {"heard on loopback too", loopback, 6.02, 4, ethernet},
        {"Wi-Fi back, Ethernet still answering", wifi, 8.01, 6, ethernet},
    };
    // One object goes through all steps, since each result depends on what was heard earlier.
    RoomAddress address;
    for (const Step& step : steps) {
        address.heard(step.from, at(step.when), at(step.round_before));
        EXPECT_EQ(ipv4_text(address.address()), ipv4_text(step.listed)) << step.what;
    }

    // A room on this machine: loopback first, then the address the others type for as long
    // as it answers.
    RoomAddress here;
    here.heard(loopback, at(0.01), at(-2));
    // Loopback is the exception to keeping the first address: it gives way at once, although it
    // was heard a moment ago.
    here.heard(wifi, at(0.02), at(-2));
    EXPECT_EQ(ipv4_text(here.address()), ipv4_text(wifi));
    here.heard(loopback, at(2.01), at(0));
    EXPECT_EQ(ipv4_text(here.address()), ipv4_text(wifi));
    // The network address was last heard at 0.02, before the round at 2, so it no longer counts
    // and loopback is listed again.
    here.heard(loopback, at(4.01), at(2));
    EXPECT_EQ(ipv4_text(here.address()), ipv4_text(loopback)) << "the network is gone";
}

class AnswerLimits : public ::testing::Test {
protected:
    AnswerLimiter::Clock::time_point at(std::chrono::milliseconds offset) const { return start_ + offset; }
    AnswerLimiter limiter;
    AnswerLimiter::Clock::time_point start_ = AnswerLimiter::Clock::time_point(1000s);
};

TEST_F(AnswerLimits, FiveASecondToOneAddress) {
    int allowed = 0;
    // The calls run from 0 to 490 ms, all within one second, and each permission adds 1 to the
    // sum.
    for (int k = 0; k < 50; ++k) allowed += limiter.allow(0x0A000002, at(k * 10ms));  // 50 in half a second
    EXPECT_EQ(allowed, 5);
    // The answer given at 0 ms still counts at 999 ms and stops counting at exactly 1000 ms.
    EXPECT_FALSE(limiter.allow(0x0A000002, at(999ms)));
    EXPECT_TRUE(limiter.allow(0x0A000002, at(1000ms))) << "the first answer is a second old";
    EXPECT_TRUE(limiter.allow(0x0A000003, at(500ms))) << "another address has its own five";
}

TEST_F(AnswerLimits, TwentyASecondInAll) {
    int allowed = 0;
    // Each address asks just once, so the limit of five for a single address can't be what stops
    // the count at twenty.
    for (Ipv4 address = 0x0A000001; address < 0x0A000001 + 100; ++address) allowed += limiter.allow(address, at(0ms));
    EXPECT_EQ(allowed, 20);
    EXPECT_FALSE(limiter.allow(0x0B000001, at(999ms)));
    EXPECT_TRUE(limiter.allow(0x0B000001, at(1000ms)));
}

TEST_F(AnswerLimits, NoSecondEverHoldsMoreThanTwenty) {
    // A steady flood from many addresses: count the answers in every window of one second.
    std::vector<int> sent_at;
    for (int ms = 0; ms < 10000; ms += 3)
        if (limiter.allow(0x0A000000 + static_cast<Ipv4>(ms % 97), at(std::chrono::milliseconds(ms))))
            sent_at.push_back(ms);
    // Twenty a second for ten seconds is about 200. The lower bound allows for questions that come
    // only every 3 ms and so miss the exact start of a new second.
    EXPECT_GE(sent_at.size(), 190u) << "the limit must not starve askers either";
    // Starting a window at each answer is enough, because a window that starts between two answers
    // holds no more than the one starting at the next answer. The times are in rising order, so
    // last − first is the number in the window.
    for (std::size_t first = 0; first < sent_at.size(); ++first) {
        std::size_t last = first;
        while (last < sent_at.size() && sent_at[last] < sent_at[first] + 1000) ++last;
        ASSERT_LE(last - first, 20u) << "window from " << sent_at[first] << " ms";
    }
}

TEST(BadInput, OneLineAnEpisode) {
    BadInputEpisodes episodes;
    const auto t0 = BadInputEpisodes::Clock::time_point(500s);
    EXPECT_TRUE(episodes.report(t0));
    EXPECT_FALSE(episodes.report(t0 + 1s));
    // Only 9 s have passed since the report at 1 s. Reports that print nothing still prolong the
    // episode, otherwise this one would count as 10 s after the first.
    EXPECT_FALSE(episodes.report(t0 + 10s)) << "bad input every 9 s is one long episode";
    // Exactly 10 s after the last report is already enough for a new episode.
    EXPECT_TRUE(episodes.report(t0 + 20s)) << "after 10 quiet seconds a new episode begins";
}

}  // namespace
