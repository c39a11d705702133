// The directory listing: requests, the DirectoryRecord, the entry count.
#include <cstring>
#include <functional>
#include <string>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

namespace {

using Listing = std::function<StatusCode(DirectoryRecord*, uint16_t*)>;

// A listing export with every argument bound except the record and the count, so that one test
// body can drive both exports.
struct Export {
    const char* name;
    // The bound calls use link 9, which the request test expects to see on the send.
    Listing call;
    Bytes request;
};

// OpenDirectory's 32-bit argument goes out low byte first after F5 00 48, so 0x12345678 becomes 78
// 56 34 12. Directory takes no such argument and sends three bytes.
const Export kListings[] = {
    {"OpenDirectory",
     [](DirectoryRecord* r, uint16_t* n) { return OpenDirectory(9, r, 0x12345678, n); },
     {0xF5, 0x00, 0x48, 0x78, 0x56, 0x34, 0x12}},
    {"Directory", [](DirectoryRecord* r, uint16_t* n) { return Directory(9, r, n); }, {0xF5, 0x00, 0x49}},
};

void PrintTo(const Export& e, std::ostream* os) { *os << e.name; }

// Reads the record by offset, so that the tests pin its layout, including byte 7, rather than
// trusting the field names.
const uint8_t* bytesOf(const DirectoryRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

// A nonzero pattern makes a byte the export leaves alone differ from one it clears.
DirectoryRecord filledRecord(uint8_t value) {
    DirectoryRecord r;
    std::memset(&r, value, sizeof r);
    return r;
}

// A listing reply: code, byte 1, status, then bytes 0x10, 0x11, ... up to the length.
Bytes listingReply(std::size_t length, uint8_t code = 0xF5, uint8_t status = 0) {
    Bytes b{code, 0x42, status};
    // The value follows the offset in the reply: byte 3 holds 0x13, byte 4 holds 0x14.
    for (std::size_t i = 3; i < length; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
    // Matters only for lengths below 3, where it cuts the header: 2 drops the status byte and 0
    // leaves an empty reply.
    b.resize(length);
    return b;
}

}  // namespace

class DirectoryListing : public FakeTest, public ::testing::WithParamInterface<Export> {};

TEST_P(DirectoryListing, SendsItsRequestAndTakesUpTo123ReplyBytes) {
    DirectoryRecord record{};
    uint16_t count = 0;
    queueReply(listingReply(3));
    EXPECT_EQ(GetParam().call(&record, &count), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 9u);
    EXPECT_EQ(c[0].bytes, GetParam().request);
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    // The room counts two bytes more than the reply may fill: 125 = 2 + 123.
    EXPECT_EQ(c[1].capacity, 125);
}

TEST_P(DirectoryListing, FillsTheRecordFromTheReplyAndKeepsByte7) {
    DirectoryRecord record = filledRecord(0xAA);
    uint16_t count = 0xBEEF;
    // 3 + 16 + 5 gives 24 bytes. The 21 after the header hold two whole 8-byte entries, and the
    // remaining 5 are copied but not counted.
    const Bytes reply = listingReply(3 + 2 * 8 + 5);  // two entries and part of a third
    queueReply(reply);
    EXPECT_EQ(GetParam().call(&record, &count), 0);
    EXPECT_EQ(count, 2);

    const uint8_t* r = bytesOf(record);
    // The record starts with two little-endian words, the capacity (125) and the received length
    // (24). The three header bytes follow at 4 to 6, and the entries begin at 8.
    EXPECT_EQ(r[0] | (r[1] << 8), 125);
    EXPECT_EQ(r[2] | (r[3] << 8), static_cast<int>(reply.size()));
    EXPECT_EQ(Bytes(r + 4, r + 7), Bytes(reply.begin(), reply.begin() + 3));
    EXPECT_EQ(r[7], 0xAA);
    // All 120 entry bytes are written: the reply's, then the zeros of the cleared reply record.
    Bytes entries(reply.begin() + 3, reply.end());
    // Here 21 reply bytes are followed by 99 zeros, so none of the 0xAA fill may survive from byte
    // 8 on.
    entries.resize(120, 0);
    EXPECT_EQ(Bytes(r + 8, r + 128), entries);
}

TEST_P(DirectoryListing, FullReplyLeavesByte7AloneToo) {
    DirectoryRecord record = filledRecord(0x3C);
    uint16_t count = 0;
    // 123 bytes are the header plus exactly 15 entries. Since the status byte is 0xC3 as well,
    // that is the result expected.
    queueReply(Bytes(123, 0xC3));
    EXPECT_EQ(GetParam().call(&record, &count), 0xC3);
    EXPECT_EQ(count, 15);
    const uint8_t* r = bytesOf(record);
    EXPECT_EQ(r[7], 0x3C);
    EXPECT_EQ(Bytes(r + 8, r + 128), Bytes(120, 0xC3));
}

TEST_P(DirectoryListing, ReturnsTheStatusByteOfAnyReplyAndStillFills) {
    DirectoryRecord record = filledRecord(0xAA);
    uint16_t count = 0xBEEF;
    // 11 bytes carry one entry. Neither the code 0xFD nor the nonzero status may stop the copy or
    // the count.
    queueReply(listingReply(11, 0xFD, 0x07));
    EXPECT_EQ(GetParam().call(&record, &count), 7);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(record.code, 0xFD);
    EXPECT_EQ(record.status, 0x07);
}

TEST_P(DirectoryListing, CopiesTheCapacityWordAsItIsAfterTheReceive) {
    DirectoryRecord record{};
    uint16_t count = 0;
    fake_busy_capacity_probe(0x0777);
    queueReply(listingReply(3), 1);
    EXPECT_EQ(GetParam().call(&record, &count), 0);
    EXPECT_EQ(receives()[0].capacity, 125);
    // The receive was offered 125, yet the record must show the word's later value, so a constant
    // 125 copied into the record would fail here.
    EXPECT_EQ(record.capacity, 0x0777);
}

TEST_P(DirectoryListing, TransportFailureLeavesRecordAndCountAlone) {
    for (const bool atSend : {true, false}) {
        SCOPED_TRACE(atSend ? "send" : "receive");
        // Both rounds run in one test body, and SetUp runs only once before it, so the second
        // round needs its own reset to start without the first one's state.
        fake_reset();
        DirectoryRecord record = filledRecord(0x5A);
        const DirectoryRecord before = record;
        uint16_t count = 0xBEEF;
        if (atSend)
            queueSendFailure(0x0102);
        else
            queueFailure(0x0304, 2);
        EXPECT_EQ(GetParam().call(&record, &count), atSend ? 0x0102 : 0x0304);
        EXPECT_EQ(count, 0xBEEF);
        // Compares the whole record, so even a header word written before the failure is noticed
        // would show.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

TEST_P(DirectoryListing, NullRecordOrCountIsRefusedWithoutSending) {
    DirectoryRecord record{};
    uint16_t count = 0;
    EXPECT_EQ(GetParam().call(nullptr, &count), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(GetParam().call(&record, nullptr), ZEL_ERR_ARGUMENT);
    // Checked after both calls, so it proves that neither null pointer let a request out.
    EXPECT_EQ(calls().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, DirectoryListing, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return caseName(info.param.name); });

namespace {

// The entry count from the length word: whole entries only, never above 15.
struct CountCase {
    const char* name;
    std::size_t stored;   // reply bytes the transport stores
    // An int, so that -1 stays distinct from every 16-bit length, 0xFFFF included.
    int lengthWord;       // -1: the stored count
    uint16_t expected;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// The count is (length - 3) / 8, held between 0 and 15: 10 gives 0, 11 gives 1, 18 still 1 and 19
// gives 2. Lengths below 3 must not wrap round to a large count. In the last row only 11 bytes are
// stored, yet the length word decides, so 15 is expected.
const CountCase kCounts[] = {
    {"empty reply", 0, -1, 0},
    {"two bytes", 2, -1, 0},
    {"header only", 3, -1, 0},
    {"partial entry", 10, -1, 0},
    {"one entry", 11, -1, 1},
    {"one and a bit", 18, -1, 1},
    {"two entries", 19, -1, 2},
    {"full reply", 123, -1, 15},
    {"reply cut by the transport", 200, -1, 15},
    {"length word beyond the room", 123, 400, 15},
    {"length word beyond the bytes stored", 11, 0xFFFF, 15},
};

}  // namespace

class DirectoryCount : public FakeTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DirectoryCount, CountsWholeEntries) {
    const CountCase& row = GetParam();
    const Bytes reply = listingReply(row.stored);
    if (row.lengthWord < 0)
        queueReply(reply);
    else
        fake_queue_reply_length(0, 0, reply.data(), static_cast<uint16_t>(reply.size()),
                                static_cast<uint16_t>(row.lengthWord));
    DirectoryRecord record = filledRecord(0xAA);
    uint16_t count = 0xBEEF;
    // Replies of 0 and 2 bytes bring no status byte, so the 0 expected for them is that of the
    // cleared reply record.
    EXPECT_EQ(Directory(1, &record, &count), 0);
    EXPECT_EQ(count, row.expected);
    const uint8_t* r = bytesOf(record);
    EXPECT_EQ(r[7], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DirectoryCount, ::testing::ValuesIn(kCounts),
                         [](const auto& info) { return caseName(info.param.name); });

class CloseDirectoryTest : public FakeTest {};

TEST_F(CloseDirectoryTest, SendsTheCloseAndReturnsByte2WhateverTheCode) {
    queueReply({0xFD, 0x01, 0x0B});
    EXPECT_EQ(CloseDirectory(4), 0x0B);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].bytes, (Bytes{0xF5, 0x00, 0x4A}));
    // Room for the three reply bytes plus the same two extra as in the listings.
    EXPECT_EQ(c[1].capacity, 5);
}

TEST_F(CloseDirectoryTest, HandsOnATransportFailure) {
    queueFailure(0x0909);
    EXPECT_EQ(CloseDirectory(4), 0x0909);
}
