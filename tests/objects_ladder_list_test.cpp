// ReadLadderList: the byte-exchanged items, the reply rules and the limits.
#include <cstring>

#include "support/fake.hpp"
#include "support/objects.hpp"
#include "zel2.h"

using namespace test;

namespace {

// The most data bytes one reply may put into the host's buffer. With the three bytes in front of
// them a full reply has 128.
constexpr std::size_t kHostArea = 125;

}  // namespace

// Fixture that fills the destination with 0xAA, so a test can tell written bytes from untouched
// ones.
class LadderList : public FakeTest {
protected:
    // Eight bytes beyond the host area show a copy that runs too far.
    uint8_t destination[kHostArea + 8];
    void SetUp() override {
        FakeTest::SetUp();
        std::memset(destination, 0xAA, sizeof destination);
    }
    void expectUntouchedFrom(std::size_t from) {
        for (std::size_t i = from; i < sizeof destination; ++i) ASSERT_EQ(destination[i], 0xAA) << "byte " << i;
    }
};

TEST_F(LadderList, SendsItemsWithTheirFirstTwoBytesExchanged) {
    const uint8_t items[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(ReadLadderList(6, 2, items, destination, ZEL_STEP_REQUEST), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 6u);
    EXPECT_EQ(c[0].length, 16);
    // Four head bytes, the last being the item count, then the items, then two zero bytes for each
    // item: 4 + 8 + 4 = 16. Item 01 02 03 04 goes out as 02 01 03 04; its last two bytes keep
    // their order.
    EXPECT_EQ(c[0].bytes, (Bytes{0xF5, 0x06, 0x53, 0x02, 0x02, 0x01, 0x03, 0x04, 0x06, 0x05, 0x07, 0x08, 0, 0, 0, 0}));
    EXPECT_EQ(items[0], 0x01);  // the host's list is read, not changed
}

TEST_F(LadderList, NoItemsSendTheHeaderAlone) {
    // With a count of 0 a null list is accepted, and no zero bytes follow the head.
    EXPECT_EQ(ReadLadderList(6, 0, nullptr, destination, ZEL_STEP_REQUEST), 0);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(sends()[0].bytes, (Bytes{0xF5, 0x06, 0x53, 0x00}));
}

TEST_F(LadderList, TwentyItemsFillTheRequest) {
    const Bytes items = numbered(80, 0);
    EXPECT_EQ(ReadLadderList(6, 20, items.data(), destination, ZEL_STEP_REQUEST), 0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    const Bytes& sent = s[0].bytes;
    // 4 + 20 x 4 + 20 x 2 = 124 bytes, so the items end at byte 84 and zeros fill the rest.
    ASSERT_EQ(sent.size(), 124u);
    EXPECT_EQ(sent[3], 20);
    for (std::size_t i = 0; i < 20; ++i) {
        const std::size_t at = 4 + 4 * i;
        EXPECT_EQ(Bytes(sent.begin() + at, sent.begin() + at + 4),
                  (Bytes{items[4 * i + 1], items[4 * i], items[4 * i + 2], items[4 * i + 3]}))
            << "item " << i;
    }
    EXPECT_EQ(Bytes(sent.begin() + 84, sent.end()), Bytes(40, 0));
}

TEST_F(LadderList, RefusesWhatTheRequestOrTheHostCannotHold) {
    // Holds 21 whole items, so the cases with 21 are refused for their count and not for lack of
    // data.
    const Bytes items = numbered(84, 0);
    struct Case {
        uint16_t count;
        const uint8_t* items;
        uint8_t* destination;
        ExchangeStep step;
    };
    // The count limit holds for the reply half too, although that half sends no items. A missing
    // list matters when a request is sent, a missing destination when a reply is copied, even with
    // a count of 0.
    const Case cases[] = {
        {21, items.data(), destination, ZEL_STEP_BOTH},
        {21, items.data(), destination, ZEL_STEP_REQUEST},
        {21, items.data(), destination, ZEL_STEP_REPLY},
        {0xFFFF, items.data(), destination, ZEL_STEP_BOTH},
        {1, nullptr, destination, ZEL_STEP_BOTH},
        {1, nullptr, destination, ZEL_STEP_REQUEST},
        {1, items.data(), nullptr, ZEL_STEP_BOTH},
        {0, nullptr, nullptr, ZEL_STEP_REPLY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadLadderList(6, c.count, c.items, c.destination, c.step), ZEL_ERR_ARGUMENT)
            << c.count << " items, step " << c.step;
    }
    EXPECT_EQ(calls().size(), 0u);
    expectUntouchedFrom(0);
}

// A host that runs the halves apart may pass null for the buffer the other half uses.
TEST_F(LadderList, EachHalfNeedsOnlyItsOwnBuffer) {
    const uint8_t items[4] = {};
    EXPECT_EQ(ReadLadderList(6, 1, items, nullptr, ZEL_STEP_REQUEST), 0);
    EXPECT_EQ(ReadLadderList(6, 1, nullptr, destination, ZEL_STEP_REPLY), 0);
    EXPECT_EQ(sends().size(), 1u);
    EXPECT_EQ(receives().size(), 1u);
}

namespace {

// One reply and what the reply half must make of it: the result and the number of bytes copied.
struct ReplyCase {
    const char* what;
    Bytes reply;
    int lengthWord;  // forced length word, or -1 for the stored count
    StatusCode expected;
    std::size_t copied;  // data bytes expected in the destination
};

// With three bytes or more the third is the status: it becomes the result if not 0, even after
// 0xFD, and data is copied only if it is 0. With one or two bytes the first decides: 0x42 comes
// back as itself, 0xFD gives ZEL_ERR_NEGATIVE. An empty reply gives 0. A length above 128 gives
// ZEL_ERR_REPLY, although the receive offers 130.
const ReplyCase kReplies[] = {
    {"ten bytes", {0xF5, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}, -1, 0, 7},
    {"status alone", {0xF5, 0x00, 0x00}, -1, 0, 0},
    {"status byte", {0xF5, 0x00, 0x12, 1, 2, 3}, -1, 0x12, 0},
    {"status before the reply code", {0xFD, 0x00, 0x12}, -1, 0x12, 0},
    {"negative two bytes", {0xFD, 0x00}, -1, ZEL_ERR_NEGATIVE, 0},
    {"one byte gives its code", {0x42}, -1, 0x42, 0},
    {"empty", {}, -1, 0, 0},
    {"full record", concat({{0xF5, 0x00, 0x00}, numbered(125, 1)}), -1, 0, 125},
    {"length word two over three bytes", {0xF5, 0x00, 0x00}, 2, 0xF5, 0},
    {"length word one beyond the room", concat({{0xF5, 0x00, 0x00}, numbered(125, 1)}), 129, ZEL_ERR_REPLY, 0},
    {"length word far beyond the room", {0xF5, 0x00, 0x00, 1, 2}, 0xFFFF, ZEL_ERR_REPLY, 0},
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class LadderListReply : public LadderList, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LadderListReply, FormsItsResultAndCopiesOnlyWhatItMay) {
    const ReplyCase& c = GetParam();
    if (c.lengthWord < 0) {
        queueReply(c.reply);
    } else {
        // Reports a length that differs from the bytes stored, which shows that the result follows
        // the length word: two over F5 00 00 gives 0xF5, not the status 0.
        fake_queue_reply_length(0, 0, c.reply.data(), static_cast<uint16_t>(c.reply.size()),
                                static_cast<uint16_t>(c.lengthWord));
    }
    EXPECT_EQ(ReadLadderList(6, 0, nullptr, destination, ZEL_STEP_REPLY), c.expected);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].operation, FAKE_RECEIVE);
    EXPECT_EQ(calls()[0].capacity, 130);
    // The data starts behind three bytes. With nothing to compare the offset stays 0, because some
    // replies are shorter than three bytes and the iterator would pass their end.
    const auto data = c.reply.begin() + (c.copied > 0 ? 3 : 0);
    EXPECT_EQ(Bytes(destination, destination + c.copied), Bytes(data, data + static_cast<std::ptrdiff_t>(c.copied)));
    expectUntouchedFrom(c.copied);
}

INSTANTIATE_TEST_SUITE_P(All, LadderListReply, ::testing::ValuesIn(kReplies), [](const auto& info) { return caseName(info.param.what); });

TEST_F(LadderList, BothStepsSendThenReceive) {
    const uint8_t items[4] = {0x10, 0x20, 0x30, 0x40};
    // Three head bytes with status 0 and a single data byte, so just destination[0] may change.
    queueReply({0xF5, 0x00, 0x00, 0x99});
    EXPECT_EQ(ReadLadderList(6, 1, items, destination, ZEL_STEP_BOTH), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].bytes, (Bytes{0xF5, 0x06, 0x53, 0x01, 0x20, 0x10, 0x30, 0x40, 0, 0}));
    EXPECT_EQ(c[1].capacity, 130);
    EXPECT_EQ(destination[0], 0x99);
    expectUntouchedFrom(1);

    // Empties the record, so the counts below belong to the second call alone.
    fake_reset();
    EXPECT_EQ(ReadLadderList(6, 1, items, destination, 3), 0);  // any other step acts as both
    EXPECT_EQ(sends().size(), 1u);
    EXPECT_EQ(receives().size(), 1u);
}

TEST_F(LadderList, FailuresAreHandedOnAndCopyNothing) {
    const uint8_t items[4] = {};
    queueSendFailure(0x0123);
    EXPECT_EQ(ReadLadderList(6, 1, items, destination, ZEL_STEP_BOTH), 0x0123);
    EXPECT_EQ(calls().size(), 1u);

    // The earlier call ended at its send, so all three receives counted below come from this one:
    // it goes on receiving until the failure arrives on the third.
    queueFailure(0x0456, 2);
    EXPECT_EQ(ReadLadderList(6, 1, items, destination, ZEL_STEP_BOTH), 0x0456);
    EXPECT_EQ(receives().size(), 3u);
    expectUntouchedFrom(0);
}
