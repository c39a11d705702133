// The write cursor every request builder uses, on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "core/request_writer.hpp"

using zel::RecordRef;
using zel::RequestWriter;

namespace {

// An 8-byte message area between a guard in front (the two words) and behind.
struct Area {
    uint8_t raw[4 + 8 + 4];
    Area() { std::memset(raw, 0xA5, sizeof raw); }
    RecordRef ref() { return RecordRef(raw, 8, true); }
    uint16_t word(std::size_t at) const { return static_cast<uint16_t>(raw[at] | raw[at + 1] << 8); }
};

TEST(RequestWriter, WritesLittleEndianInOrderAndTakesTheLengthFromThePosition) {
    Area a;
    RequestWriter w(a.ref());
    w.put8(0x3B);
    w.put16(0x0102);
    w.zerosTo(4);
    w.put32(0x0A0B0C0D);
    ASSERT_TRUE(w.finish(0x1234));
    const uint8_t expected[] = {0x3B, 0x02, 0x01, 0x00, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(0, std::memcmp(a.raw + 4, expected, sizeof expected));
    EXPECT_EQ(a.word(0), 0x1234);
    EXPECT_EQ(a.word(2), 8);
    for (std::size_t i = 12; i < sizeof a.raw; ++i) EXPECT_EQ(a.raw[i], 0xA5) << i;
}

TEST(RequestWriter, LeavesBytesBehindThePositionAlone) {
    Area a;
    RequestWriter w(a.ref());
    w.putBytes("ab", 2);
    w.zeros(1);
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(a.word(0), 0);
    EXPECT_EQ(a.word(2), 3);
    EXPECT_EQ(a.raw[4 + 2], 0);
    for (std::size_t i = 4 + 3; i < sizeof a.raw; ++i) EXPECT_EQ(a.raw[i], 0xA5) << i;
}

// A write that does not fit is not made, nor is any later one, and the
// request cannot be finished: the words stay as they were.
TEST(RequestWriter, AWritePastTheEndIsAnErrorTheBuilderSees) {
    struct Case {
        const char* name;
        void (*fill)(RequestWriter&);
    };
    const Case cases[] = {
        {"put8", [](RequestWriter& w) { for (int i = 0; i < 9; ++i) w.put8(1); }},
        {"put16 across the end", [](RequestWriter& w) { w.putBytes("1234567", 7); w.put16(1); }},
        {"put32 across the end", [](RequestWriter& w) { w.putBytes("12345", 5); w.put32(1); }},
        {"putBytes", [](RequestWriter& w) { w.putBytes("123456789", 9); }},
        {"zeros", [](RequestWriter& w) { w.zeros(9); }},
        {"zerosTo", [](RequestWriter& w) { w.zerosTo(9); }},
        {"a later write that fits", [](RequestWriter& w) { w.zeros(9); w.put8(1); }},
    };
    for (const Case& c : cases) {
        Area a;
        RequestWriter w(a.ref());
        c.fill(w);
        EXPECT_FALSE(w.ok()) << c.name;
        EXPECT_FALSE(w.finish()) << c.name;
        EXPECT_EQ(a.word(0), 0xA5A5) << c.name;
        EXPECT_EQ(a.word(2), 0xA5A5) << c.name;
        for (std::size_t i = 12; i < sizeof a.raw; ++i) EXPECT_EQ(a.raw[i], 0xA5) << c.name << " " << i;
    }
}

TEST(RequestWriter, FillsTheAreaExactly) {
    Area a;
    RequestWriter w(a.ref());
    w.putBytes("1234", 4);
    w.zerosTo(8);
    w.zerosTo(8);  // already there: nothing more
    EXPECT_TRUE(w.ok());
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(a.word(2), 8);
}

}  // namespace
