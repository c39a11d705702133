// Identification and the PLC and NC commands.
#include <cstring>
#include <functional>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

namespace {

// One command with its exact request, the reply queued for it and the result expected.
// std::function lets commands with different arguments share the table; the calls use link 3,
// which the test checks.
struct Row {
    const char* name;
    std::function<StatusCode()> call;
    Bytes request;
    Bytes reply;
    StatusCode expected;
};

// The rows pin three ways to form a result. The PLC commands and Restitution return byte 2, even
// of a negative reply: FD 00 21 gives 0x21. InitNC returns byte 1, so 33 05 06 gives 5. StopNC and
// StartNC look only for a leading FD, which gives ZEL_ERR_NEGATIVE; other replies give 0, whatever
// their code.
const Row kRows[] = {
    {"InitPLC", [] { return InitPLC(3, 0x2A); }, {0xF5, 0x00, 0x4D, 0x2A}, {0xF5, 0x00, 0x11}, 0x11},
    {"InitPLC negative reply gives its byte 2", [] { return InitPLC(3, 0); }, {0xF5, 0x00, 0x4D, 0x00},
     {0xFD, 0x00, 0x21}, 0x21},
    {"StopPLC", [] { return StopPLC(3); }, {0xF5, 0x00, 0x4C, 0x00}, {0xF5, 0x00, 0x00}, 0},
    {"StartPLC", [] { return StartPLC(3); }, {0xF5, 0x00, 0x4F, 0x00}, {0xF5, 0x00, 0xFF}, 0xFF},
    {"Restitution", [] { return Restitution(3); }, {0xF5, 0x00, 0x63, 0x00}, {0xF5, 0x00, 0x02}, 2},
    {"InitNC takes byte 1", [] { return InitNC(3); }, {0x33, 0x00}, {0x33, 0x05, 0x06}, 5},
    {"StopNC other code", [] { return StopNC(3); }, {0x25, 0x00}, {0x25, 0x09, 0x09}, 0},
    {"StopNC negative", [] { return StopNC(3); }, {0x25, 0x00}, {0xFD, 0x00, 0x00}, ZEL_ERR_NEGATIVE},
    {"StartNC other code", [] { return StartNC(3); }, {0x24, 0x00}, {0x00, 0x01}, 0},
    {"StartNC negative", [] { return StartNC(3); }, {0x24, 0x00}, {0xFD}, ZEL_ERR_NEGATIVE},
};

}  // namespace

class Commands : public FakeTest {};

TEST_F(Commands, SendEachRequestAndFormEachResult) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // The rows share one test, so each needs a fresh fake for the call count below to be its
        // own.
        fake_reset();
        queueReply(row.reply);
        EXPECT_EQ(row.call(), row.expected);
        const auto c = calls();
        // Must be an ASSERT, since c[0] and c[1] are read next. A failure ends the test and leaves
        // the later rows unrun.
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].operation, FAKE_SEND);
        EXPECT_EQ(c[0].link, 3u);
        EXPECT_EQ(c[0].length, row.request.size());
        EXPECT_EQ(c[0].bytes, row.request);
        EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
        EXPECT_EQ(c[1].capacity, 5);
    }
}

TEST_F(Commands, HandOnATransportFailure) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        fake_reset();
        // One busy answer comes before the failure. Its code must come back unchanged, also from
        // StopNC and StartNC, which reduce real replies to two results.
        queueFailure(0x0301, 1);
        EXPECT_EQ(row.call(), 0x0301);
    }
}

class Iden : public FakeTest {};

TEST_F(Iden, ReceivesIntoTheHostRecordWithoutClearingIt) {
    MessageRecord record;
    // A fill other than zero shows which bytes the call wrote: the five reply bytes take
    // message[0] to message[4], and message[5] must still be 0xAA.
    std::memset(&record, 0xAA, sizeof record);
    queueReply({0x0F, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(ReadIden(5, &record), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].bytes, (Bytes{0x0F, 0x06, 0x00}));
    EXPECT_EQ(c[1].capacity, 26);
    EXPECT_EQ(record.capacity, 26);
    EXPECT_EQ(record.length, 5);
    EXPECT_EQ(record.message[4], 0x04);
    EXPECT_EQ(record.message[5], 0xAA);  // beyond the reply: the host's bytes
}

TEST_F(Iden, ReplyLongerThanTheRoomIsCutByTheTransport) {
    MessageRecord record{};
    // 40 bytes meet a capacity of 26, which leaves room for 24 message bytes, so 16 are dropped.
    // message[24] keeps the zero of the initializer.
    Bytes reply(40, 0x5A);
    queueReply(reply);
    EXPECT_EQ(ReadIden(5, &record), 0);
    EXPECT_EQ(record.length, 24);
    EXPECT_EQ(record.message[23], 0x5A);
    EXPECT_EQ(record.message[24], 0x00);
}

TEST_F(Iden, FailedSendLeavesTheHostRecordAlone) {
    MessageRecord record{};
    // A marker: a receive would replace it with 26, so finding 77 shows that the capacity is not
    // written before the send has succeeded.
    record.capacity = 77;
    queueSendFailure(0x0102);
    EXPECT_EQ(ReadIden(5, &record), 0x0102);
    EXPECT_EQ(record.capacity, 77);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Iden, NullRecordIsRefusedWithoutSending) {
    EXPECT_EQ(ReadIden(5, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}
