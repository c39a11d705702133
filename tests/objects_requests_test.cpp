// The read-objects and write-objects requests, each half on its own.
#include <cstring>
#include <functional>

#include "support/fake.hpp"
#include "support/objects.hpp"
#include "zel2.h"

using namespace test;

namespace {

// The write rows send leading parts of this, so numbered(4, 0x10) in an expected request stands
// for the first four bytes here. 128 is the longest data any row sends.
const Bytes kData = numbered(128, 0x10);

// The call is kept as a function, not a result, so that it runs inside the test body, after the
// fixture is set up and any failure is queued. Each call uses link 2, because the shared test
// checks for that number.
struct RequestRow {
    const char* name;
    std::function<StatusCode()> call;
    Bytes request;
};

// Words go low byte first: 0x1234 becomes 0x34, 0x12. Byte 3 is 0 in the plain forms and holds the
// letter in the others. A plain write has 8 head bytes, the data and six zeros that the length
// also counts, so 4 data bytes give 8 + 4 + 6 = 18. The letter form adds no zeros. Both therefore
// end at 136 bytes when full: 8 + 122 + 6 and 8 + 128. A null data pointer is accepted when the
// count is 0.
const RequestRow kRequests[] = {
    {"read", [] { return ReadObjectReq(2, 0x93, 10, 2); }, {0x36, 0x00, 0x93, 0x00, 0x0A, 0x00, 0x02, 0x00}},
    {"read words little endian", [] { return ReadObjectReq(2, 0x05, 0x1234, 0xABCD); },
     {0x36, 0x00, 0x05, 0x00, 0x34, 0x12, 0xCD, 0xAB}},
    {"read with letter", [] { return ReadObjectSpecReq(2, 0x20, 0x41, 1, 3); },
     {0x36, 0x00, 0x20, 0x41, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"write counts six zeros behind the data", [] { return WriteObjectReq(2, 0x93, 0x0102, 1, kData.data(), 4); },
     concat({{0x37, 0x00, 0x93, 0x00, 0x02, 0x01, 0x01, 0x00}, numbered(4, 0x10), Bytes(6, 0)})},
    {"write without data", [] { return WriteObjectReq(2, 0x93, 0, 0, nullptr, 0); },
     concat({{0x37, 0x00, 0x93, 0x00, 0x00, 0x00, 0x00, 0x00}, Bytes(6, 0)})},
    {"write fills its area", [] { return WriteObjectReq(2, 0x07, 0, 30, kData.data(), 122); },
     concat({{0x37, 0x00, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x00}, numbered(122, 0x10), Bytes(6, 0)})},
    {"write with letter sends exactly its data",
     [] { return WriteObjectSpecReq(2, 0x20, 0x42, 5, 1, kData.data(), 4); },
     concat({{0x37, 0x00, 0x20, 0x42, 0x05, 0x00, 0x01, 0x00}, numbered(4, 0x10)})},
    {"write with letter fills its area", [] { return WriteObjectSpecReq(2, 0x20, 0x43, 0, 128, kData.data(), 128); },
     concat({{0x37, 0x00, 0x20, 0x43, 0x00, 0x00, 0x80, 0x00}, numbered(128, 0x10)})},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RequestRow.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

}  // namespace

class ObjectRequest : public FakeTest, public ::testing::WithParamInterface<RequestRow> {};

// Exactly one recorded call proves that the request half stops after its send. The size is
// asserted first because c[0] would not exist otherwise. Length and bytes are compared separately,
// so a wrong length word is reported on its own.
TEST_P(ObjectRequest, SendsItsLayoutAndReceivesNothing) {
    EXPECT_EQ(GetParam().call(), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 2u);
    EXPECT_EQ(c[0].length, GetParam().request.size());
    EXPECT_EQ(c[0].bytes, GetParam().request);
}

// The transport's code has to come back unchanged, and the single recorded call is the failed send
// itself, so there is no second try.
TEST_P(ObjectRequest, ReturnsAFailedSend) {
    queueSendFailure(0x0123);
    EXPECT_EQ(GetParam().call(), 0x0123);
    EXPECT_EQ(calls().size(), 1u);
}

// GoogleTest allows only letters, digits and underscores in a parameter name, and it needs each to
// be unique. The row names contain spaces, hence caseName.
INSTANTIATE_TEST_SUITE_P(All, ObjectRequest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return caseName(info.param.name); });

namespace {

// There is no field for the expected status, since every row must give ZEL_ERR_ARGUMENT.
struct RefusalRow {
    const char* name;
    std::function<StatusCode()> call;
};

// It has static storage so that the lambdas can use it without a capture. It is larger than the
// 127 and 129 bytes asked for below.
uint8_t g_buffer[256];

// The length rows each ask for one byte more than the limit: 127 against 126, 123 against 122, 129
// against 128. The null data rows use a count above 0, because null with a count of 0 is a valid
// call.
const RefusalRow kRefusals[] = {
    {"read reply beyond 126 bytes", [] { return ReadObjectResp(2, g_buffer, 127); }},
    {"read reply into null", [] { return ReadObjectResp(2, nullptr, 1); }},
    {"write beyond 122 bytes", [] { return WriteObjectReq(2, 1, 0, 1, kData.data(), 123); }},
    {"write of null data", [] { return WriteObjectReq(2, 1, 0, 1, nullptr, 2); }},
    {"write with letter beyond 128 bytes", [] { return WriteObjectSpecReq(2, 1, 0x41, 0, 1, g_buffer, 129); }},
    {"write with letter of null data", [] { return WriteObjectSpecReq(2, 1, 0x41, 0, 1, nullptr, 1); }},
    {"write reply into null", [] { return WriteObjectResp(2, nullptr); }},
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

}  // namespace

class ObjectRefusal : public FakeTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(ObjectRefusal, RefusesWithoutTouchingTheTransport) {
    std::memset(g_buffer, 0xAA, sizeof g_buffer);
    // A valid reply waits in the queue, so a call that wrongly went on to receive would have data
    // to store and would disturb the 0xAA pattern.
    queueReply({0x36, 0x00, 0x01, 0x02});
    EXPECT_EQ(GetParam().call(), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
    for (uint8_t b : g_buffer) ASSERT_EQ(b, 0xAA);
}

INSTANTIATE_TEST_SUITE_P(All, ObjectRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return caseName(info.param.name); });

class ReadReply : public FakeTest {
protected:
    // The largest read is 126 bytes, which leaves 14 painted bytes behind it to reveal a copy that
    // runs too far.
    uint8_t destination[140];
    void SetUp() override {
        // The override hides the base version, so the fake's own preparation has to be called here
        // by hand.
        FakeTest::SetUp();
        std::memset(destination, 0xAA, sizeof destination);
    }
    // Checks from the given index to the end of the array. ASSERT_EQ leaves only this helper, so
    // the calling test still goes on after a mismatch.
    void expectUntouchedFrom(std::size_t from) {
        for (std::size_t i = from; i < sizeof destination; ++i) ASSERT_EQ(destination[i], 0xAA) << "byte " << i;
    }
};

// Six data bytes arrive but four are asked for, so 0x05 and 0x06 must not be copied. The 0x77 in
// byte 1 has no effect. The capacity is the asked count plus 4, here 8.
TEST_F(ReadReply, CopiesTheAskedBytesFromReplyByteTwo) {
    queueReply({0x36, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    EXPECT_EQ(ReadObjectResp(4, destination, 4), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].operation, FAKE_RECEIVE);
    EXPECT_EQ(c[0].link, 4u);
    EXPECT_EQ(c[0].capacity, 8);
    EXPECT_EQ(Bytes(destination, destination + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    expectUntouchedFrom(4);
}

// One data byte arrives for five asked. The other four become 0 rather than keeping 0xAA, so the
// caller's whole asked range is written.
TEST_F(ReadReply, BytesTheReplyLacksReadAsZero) {
    queueReply({0x36, 0x00, 0x09});
    EXPECT_EQ(ReadObjectResp(4, destination, 5), 0);
    EXPECT_EQ(Bytes(destination, destination + 5), (Bytes{0x09, 0x00, 0x00, 0x00, 0x00}));
    expectUntouchedFrom(5);
}

TEST_F(ReadReply, TheLengthWordIsNotConsulted) {
    // A length word claiming less than was stored does not cut the copy.
    const Bytes reply{0x36, 0x00, 0x01, 0x02, 0x03};
    // Five bytes are stored while the length word claims 2. If the copy obeyed that word, no data
    // byte would be left and the result would be three zeros.
    fake_queue_reply_length(0, 0, reply.data(), static_cast<uint16_t>(reply.size()), 2);
    EXPECT_EQ(ReadObjectResp(4, destination, 3), 0);
    EXPECT_EQ(Bytes(destination, destination + 3), (Bytes{0x01, 0x02, 0x03}));
}

// The reply is 2 + 126 + 2 = 130 bytes, which fills the capacity. The two 0xEE bytes behind the
// data would show up at destination[126] if the copy went too far.
TEST_F(ReadReply, TakesAFullRecordOf126DataBytes) {
    const Bytes reply = concat({{0x36, 0x00}, numbered(126, 1), {0xEE, 0xEE}});
    queueReply(reply);
    EXPECT_EQ(ReadObjectResp(4, destination, 126), 0);
    EXPECT_EQ(receives()[0].capacity, 130);
    EXPECT_EQ(Bytes(destination, destination + 126), numbered(126, 1));
    expectUntouchedFrom(126);
}

// A null destination is allowed when nothing is to be copied. The exchange still takes place with
// a capacity of 4, and a reply starting with 0xFD is still reported.
TEST_F(ReadReply, NoBytesStillReceivesAndTestsTheReply) {
    queueReply({0x36, 0x00, 0x01});
    EXPECT_EQ(ReadObjectResp(4, nullptr, 0), 0);
    ASSERT_EQ(receives().size(), 1u);
    EXPECT_EQ(receives()[0].capacity, 4);
    queueReply({0xFD, 0x00});
    EXPECT_EQ(ReadObjectResp(4, nullptr, 0), ZEL_ERR_NEGATIVE);
}

TEST_F(ReadReply, NegativeReplyLeavesTheDestinationAlone) {
    queueReply({0xFD, 0x00, 0x01, 0x02});
    EXPECT_EQ(ReadObjectResp(4, destination, 2), ZEL_ERR_NEGATIVE);
    expectUntouchedFrom(0);
}

TEST_F(ReadReply, OnlyReplyByteZeroMarksANegativeReply) {
    queueReply({0x36, 0xFD, 0xFD});
    EXPECT_EQ(ReadObjectResp(4, destination, 1), 0);
    EXPECT_EQ(destination[0], 0xFD);
}

// The failure arrives after two empty polls, so 2 + 1 = 3 receives are recorded.
TEST_F(ReadReply, FailedReceiveIsReturnedAfterPolling) {
    queueFailure(0x0404, 2);
    EXPECT_EQ(ReadObjectResp(4, destination, 2), 0x0404);
    EXPECT_EQ(receives().size(), 3u);
    expectUntouchedFrom(0);
}

class WriteReply : public FakeTest {};

TEST_F(WriteReply, WritesOnlyTheCapacityWordOfTheHostRecord) {
    MessageRecord record;
    // The paint shows what the call leaves alone: message[2] lies behind the two-byte reply and
    // must still be 0xAA, so the record is not cleared beforehand.
    std::memset(&record, 0xAA, sizeof record);
    queueReply({0x37, 0x00});
    EXPECT_EQ(WriteObjectResp(4, &record), 0);
    ASSERT_EQ(receives().size(), 1u);
    EXPECT_EQ(receives()[0].capacity, 4);
    EXPECT_EQ(record.capacity, 4);
    EXPECT_EQ(record.length, 2);
    EXPECT_EQ(record.message[2], 0xAA);
}

// Byte 1 does not matter, whether it is 0x12 or 0xFD, and a lone 0xFD byte is enough for a
// negative result.
TEST_F(WriteReply, ResultComesFromReplyByteZeroAlone) {
    struct Case {
        Bytes reply;
        StatusCode expected;
    };
    const Case cases[] = {
        {{0x37, 0x00}, 0},
        {{0x37, 0x12}, 0},
        {{0xFD, 0x00}, ZEL_ERR_NEGATIVE},
        {{0xFD}, ZEL_ERR_NEGATIVE},
        {{0x00, 0xFD}, 0},
    };
    for (const Case& c : cases) {
        // A new zeroed record for each row keeps a 0xFD from an earlier reply out of the next
        // result.
        MessageRecord record{};
        queueReply(c.reply);
        EXPECT_EQ(WriteObjectResp(4, &record), c.expected) << int(c.reply[0]);
    }
}

TEST_F(WriteReply, FailedReceiveWinsOverANegativeCodeInTheRecord) {
    MessageRecord record{};
    // The failed receive stores no reply, so this old 0xFD is still there afterwards. The receive
    // status has to be tested before the record is looked at.
    record.message[0] = 0xFD;
    queueFailure(0x0555);
    EXPECT_EQ(WriteObjectResp(4, &record), 0x0555);
}
