// SHA-1 and base64, against the test vectors of RFC 3174 and RFC 4648, and the WebSocket
// accept key of RFC 6455's own example.
#include <gtest/gtest.h>

#include <string>

#include "wire/base64.h"
#include "wire/sha1.h"
#include "wire/websocket.h"

namespace {

// Checks the two codecs behind the WebSocket handshake, SHA-1 and base64, and then the accept key
// that is built from both. The expected values are literal texts, so hex() turns a digest into
// lower-case digits, high half of each byte first. Base64 is checked in both directions and then
// for refusing any text that an encoder would not write.
std::string hex(const Sha1Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

TEST(Sha1, MatchesTheVectorsOfRfc3174AndEveryPaddingBoundary) {
    std::string eight_bytes_times_80;
    // 80 times 8 bytes is 640, exactly ten blocks of 64, so the padding needs a block of its own.
    for (int i = 0; i < 80; ++i) eight_bytes_times_80 += "01234567";
    // Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 still fits one block, 56
    // spills into a second, and 119 + 9 = 128 fills two exactly.
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {eight_bytes_times_80, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Where the length no longer fits the last block, and around whole blocks.
        {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(63, 'x'), "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
        {std::string(65, 'x'), "78c741ddc482e4cdf8c474a0876347a0905b6233"},
        {std::string(119, 'x'), "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(sha1(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Base64, MatchesTheVectorsOfRfc4648BothWays) {
    // The last pair states its length because its first byte is NUL, which would end a plain C
    // string at once.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
    // Zh== and Zm9= have the right shape but nonzero spare bits: one byte fills 12 bits only up to
    // the eighth, and the last four must be 0. Accepting them would give one value several
    // spellings.
    for (const char* text : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9v", "Zm9-",
                             "Zm9_", "Zm9v====", "=Zm9"})
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(WebSocketAccept, GivesRfc6455sExample) {
    // The accept key is the base64 of a 20-byte SHA-1 digest, hence 28 characters with one = at
    // the end.
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
