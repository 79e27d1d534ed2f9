// QR codes for the room's address: the symbol's fixed patterns and its format information
// read back as a scanner reads them (ISO/IEC 18004), which says the level of error
// correction.
#include <gtest/gtest.h>

#include <string>

#include "paint/qr_code.h"

namespace {

// The 15 format bits of the copy round the top-left finder, unmasked: error correction
// level (2 bits), mask (3 bits), then their BCH check.
int format_bits(const QrMatrix& qr) {
    int bits = 0;
    const auto put = [&](int i, int x, int y) { bits |= (qr.dark(x, y) ? 1 : 0) << i; };
    for (int i = 0; i <= 5; ++i) put(i, 8, i);
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    for (int i = 9; i < 15; ++i) put(i, 14 - i, 8);
    return bits ^ 0x5412;
}

// A finder pattern: a dark 7 × 7 ring, a light ring inside it, a dark 3 × 3 core.
bool finder_at(const QrMatrix& qr, int left, int top) {
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
            if (qr.dark(left + x, top + y) != (ring != 2)) return false;
        }
    return true;
}

TEST(QrCode, EncodesARoomsAddressAtMediumErrorCorrection) {
    const auto qr = qr_code("http://192.168.1.5:1145/");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->size, 25);  // version 2: 24 bytes do not fit version 1 at level M
    EXPECT_EQ(qr->modules.size(), 25u * 25u);
    EXPECT_TRUE(finder_at(*qr, 0, 0));
    EXPECT_TRUE(finder_at(*qr, qr->size - 7, 0));
    EXPECT_TRUE(finder_at(*qr, 0, qr->size - 7));
    for (int i = 8; i < qr->size - 8; ++i) EXPECT_EQ(qr->dark(i, 6), i % 2 == 0) << "timing pattern at " << i;
    EXPECT_EQ(format_bits(*qr) >> 13, 0b00);  // level M
}

TEST(QrCode, GrowsWithItsTextUpToTheLargestVersion) {
    // Level M holds 14 bytes in version 1 (21 modules), 26 in version 2, 42 in version 3.
    EXPECT_EQ(qr_code(std::string(14, 'a'))->size, 21);
    EXPECT_EQ(qr_code(std::string(15, 'a'))->size, 25);
    EXPECT_EQ(qr_code("http://255.255.255.255:65535/")->size, 29);
    // Version 40 holds 2331 bytes at level M, and no more.
    const auto largest = qr_code(std::string(2331, 'a'));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size, 177);
    EXPECT_EQ(format_bits(*largest) >> 13, 0b00);
    EXPECT_EQ(qr_code(std::string(2332, 'a')), std::nullopt);
    // Every byte goes in as it is, a NUL too.
    EXPECT_NE(qr_code(std::string("a\0b", 3))->modules, qr_code("a")->modules);
}

}  // namespace
