// The download and upload sequences: request bytes, reply rules, limits.
#include <cstring>
#include <string>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

class Download : public FakeTest {};

// The identifier is the program number with 0x12000000 set in it, or 0x0C000000 when the second
// value is not 0, sent low byte first. 123 gives 7B 00 00 12. The third row has a bit of its own
// in the top byte: 0x01 | 0x12 = 0x13, where replacing that byte would give 0x12. The result is
// byte 1 of the reply, here 5.
TEST_F(Download, OpenSetsTheProgramIdentifierByOr) {
    struct {
        uint32_t program, second;
        Bytes request;
    } const rows[] = {
        {123, 0, {0x3A, 0, 0x7B, 0, 0, 0x12, 0, 0, 0, 0}},
        {123, 5, {0x3A, 0, 0x7B, 0, 0, 0x0C, 5, 0, 0, 0}},
        {0x01000005, 0, {0x3A, 0, 0x05, 0, 0, 0x13, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        // Clears the calls of the previous row. Without it c would hold more than two entries and
        // c[0] would still be the first row's request.
        fake_reset();
        queueReply({0x3A, 0x05});
        EXPECT_EQ(OpenDownLoadSequence(1, row.program, row.second), 5);
        const auto c = calls();
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].bytes, row.request);
        EXPECT_EQ(c[1].capacity, 4);
    }
}

// The status byte is missing and counts as 0. The 0xFD in byte 0 does not turn this into an error
// either.
TEST_F(Download, OpenReplyTooShortForItsStatusReadsAsAccepted) {
    queueReply({0xFD});
    EXPECT_EQ(OpenDownLoadSequence(1, 1, 0), 0);
}

// The arguments 0x112, 1, 7 are laid out backwards: 7 as a word in bytes 2 and 3, then 1, then the
// low byte of 0x112, which is 0x12. After four zeros come the mark 0x01, the name's length, the
// name and its closing zero.
TEST_F(Download, GenericOpenLaysTheDesignationIntoA128ByteRequest) {
    queueReply({0x3A, 0x00, 0x00});
    EXPECT_EQ(OpenWriteGenFile(1, 0x112, 1, 7, "ABC"), 0);
    Bytes expected(128, 0);
    const Bytes head = {0x3A, 0, 0x07, 0, 0x01, 0x12, 0, 0, 0, 0, 0x01, 0x03, 0x41, 0x42, 0x43, 0x00};
    std::copy(head.begin(), head.end(), expected.begin());
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].length, 128);
    EXPECT_EQ(c[0].bytes, expected);
    EXPECT_EQ(c[1].capacity, 5);

    fake_reset();
    EXPECT_EQ(OpenWriteGenFile(1, 0x12, 1, 7, nullptr), 0);
    Bytes unnamed(128, 0);
    // Only the first six bytes are taken over, since a null name leaves even the mark and the
    // length at zero. They match the first call's head although 0x12 is passed here, as just the
    // low byte is sent.
    std::copy(head.begin(), head.begin() + 6, unnamed.begin());
    EXPECT_EQ(sends().at(0).bytes, unnamed);
}

// The name starts at byte 12, so 115 characters end at byte 126 and the closing zero takes byte
// 127, the last of the 128. One more character would leave no room for that zero.
TEST_F(Download, GenericOpenNameLimitIs115Characters) {
    const std::string longest(115, 'N');
    EXPECT_EQ(OpenWriteGenFile(1, 0, 0, 0, longest.c_str()), 0);
    const auto sent = sends().at(0).bytes;
    EXPECT_EQ(sent.at(11), 115);
    EXPECT_EQ(sent.at(126), 'N');
    EXPECT_EQ(sent.at(127), 0);

    fake_reset();
    const std::string tooLong(116, 'N');
    EXPECT_EQ(OpenWriteGenFile(1, 0, 0, 0, tooLong.c_str()), ZEL_ERR_ARGUMENT);
    // The upload form has the same layout and so the same limit.
    EXPECT_EQ(OpenReadGenFile(1, 0, 0, 0, tooLong.c_str()), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
}

// The number and the count are words, low byte first, followed by exactly the counted data. Unlike
// the generic open, the request is not padded: four data bytes give 6 + 4 = 10.
TEST_F(Download, SegmentCarriesNumberCountAndData) {
    const uint8_t data[] = {'N', '1', '\r', '\n'};
    queueReply({0x3B, 0x00, 0x05, 0x00});
    EXPECT_EQ(WriteDownLoadSegment(2, 5, 4, data), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].bytes, (Bytes{0x3B, 0, 5, 0, 4, 0, 'N', '1', '\r', '\n'}));
    EXPECT_EQ(c[1].capacity, 6);

    fake_reset();
    // A null pointer is accepted here because the count is 0. With a count of 1 it is refused.
    EXPECT_EQ(WriteDownLoadSegment(2, 1, 0, nullptr), 0);
    EXPECT_EQ(sends().at(0).bytes, (Bytes{0x3B, 0, 1, 0, 0, 0}));
}

// The reply's bytes 2 and 3 must repeat the segment number that was sent, and this is tested
// before the status. A reply for segment 4 therefore gives ZEL_ERR_SEGMENT even with status 9 in
// it. After that, status 7 gives ZEL_REPEAT_SEGMENT and 9 is handed on as it is. Byte 0 is not
// looked at, so 0xFD with status 3 returns 3.
TEST_F(Download, SegmentReplyRules) {
    const uint8_t data[] = {1};
    struct {
        const char* what;
        Bytes reply;
        uint16_t failure;
        StatusCode expected;
    } const rows[] = {
        {"accepted", {0x3B, 0, 5, 0}, 0, 0},
        {"repeat asked", {0x3B, 7, 5, 0}, 0, ZEL_REPEAT_SEGMENT},
        {"refused", {0x3B, 9, 5, 0}, 0, 9},
        {"other number echoed", {0x3B, 0, 4, 0}, 0, ZEL_ERR_SEGMENT},
        {"echo test before status", {0x3B, 9, 4, 0}, 0, ZEL_ERR_SEGMENT},
        {"negative reply not told apart", {0xFD, 3, 5, 0}, 0, 3},
        {"receive failure is never 25", {}, 0x0321, 0x0321},
    };
    for (const auto& row : rows) {
        fake_reset();
        // A failure of 0 means that the row brings a reply. The last row's empty reply is never
        // queued.
        if (row.failure != 0)
            queueFailure(row.failure);
        else
            queueReply(row.reply);
        EXPECT_EQ(WriteDownLoadSegment(1, 5, 1, data), row.expected) << row.what;
    }
}

// The request is 6 + 978 = 984 bytes, so byte 983 is the last data byte. Only the send needs the
// long operation, because the reply is as short as for a plain segment.
TEST_F(Download, LongSegmentGoesOverTheLongSendAndThePlainReceive) {
    Bytes data(978, 0x41);
    EXPECT_EQ(WriteDownLoadSegmentLong(1, 3, 978, data.data()), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND_LONG);
    EXPECT_EQ(c[0].length, 984);
    EXPECT_EQ(c[0].bytes.at(983), 0x41);
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    EXPECT_EQ(c[1].capacity, 6);
}

TEST_F(Download, SegmentCountsBeyondTheRoomAreRefused) {
    // The array really has 979 bytes, so a limit that failed to hold would show as a wrong result
    // and not as a read outside the array.
    Bytes data(979, 0);
    EXPECT_EQ(WriteDownLoadSegment(1, 1, 123, data.data()), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(WriteDownLoadSegmentLong(1, 1, 979, data.data()), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(WriteDownLoadSegment(1, 1, 1, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
    // This accepted call comes after the check for no calls, because it does send.
    EXPECT_EQ(WriteDownLoadSegment(1, 1, 122, data.data()), 0);
}

TEST_F(Download, CloseAndItsTimeOutForm) {
    queueReply({0x3C, 0x04});
    EXPECT_EQ(CloseDownLoadSequence(1), 4);
    EXPECT_EQ(sends().at(0).bytes, (Bytes{0x3C, 0x00}));
    EXPECT_EQ(receives().at(0).capacity, 4);

    fake_reset();
    // The reply comes after two empty polls, which makes one send and three receives, four calls
    // in all. Each of them must carry the caller's timeout.
    queueReply({0x3C, 0x00}, 2);
    EXPECT_EQ(CloseDownLoadSequenceTimeOut(1, 4242), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].operation, FAKE_SEND_TIMEOUT);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(c[i].operation, FAKE_RECEIVE_TIMEOUT);
    for (const auto& call : c) EXPECT_EQ(call.timeout, 4242u);
}

class Upload : public FakeTest {
protected:
    // This is both input and output: it holds the number to ask for and then receives the number
    // the reply carries.
    uint16_t segment = 1;
    // A value no reply here delivers, so an output that was left alone can be told from a count of
    // 0.
    uint16_t count = 0xEEEE;
    // 122 bytes is the most data one segment holds. A successful read writes all of it, so callers
    // have to supply the full size even for short segments.
    uint8_t area[122];
    void SetUp() override {
        FakeTest::SetUp();
        std::memset(area, 0xAA, sizeof area);
    }
    // Builds a reply whose count matches its data: 40 bytes give 0x28, 0x00. A test that wants a
    // false count has to patch bytes 4 and 5 afterwards.
    static Bytes segmentReply(uint8_t status, uint16_t number, const Bytes& data) {
        Bytes r = {0x3E, status, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                   static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }
};

TEST_F(Upload, OpenAndClose) {
    queueReply({0x3D, 0x02});
    EXPECT_EQ(OpenUpLoadSequence(1, 123), 2);
    EXPECT_EQ(sends().at(0).bytes, (Bytes{0x3D, 0, 0x7B, 0, 0, 0x12, 0, 0, 0, 0}));
    EXPECT_EQ(receives().at(0).capacity, 4);

    fake_reset();
    EXPECT_EQ(CloseUpLoadSequence(1), 0);
    EXPECT_EQ(sends().at(0).bytes, (Bytes{0x3F, 0x00}));
    EXPECT_EQ(receives().at(0).capacity, 4);
}

// One empty poll comes before the reply, so there are three calls and c[2] is the receive that
// delivers it. The capacity is 5 here, against 4 for the open by program number.
TEST_F(Upload, GenericOpenTimeOutFormUsesTheTimeOutOperations) {
    queueReply({0x3D, 0x00}, 1);
    EXPECT_EQ(OpenReadGenFileTimeOut(1, 0x12, 1, 7, "P", 99), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].operation, FAKE_SEND_TIMEOUT);
    EXPECT_EQ(c[0].bytes.at(0), 0x3D);
    EXPECT_EQ(c[0].length, 128);
    EXPECT_EQ(c[2].operation, FAKE_RECEIVE_TIMEOUT);
    EXPECT_EQ(c[2].capacity, 5);
    for (const auto& call : c) EXPECT_EQ(call.timeout, 99u);
}

// Status 15 is reported as ZEL_LAST_SEGMENT. The number changes from the asked 1 to the delivered
// 9, and bytes 40 to 121 become 0 instead of keeping 0xAA.
TEST_F(Upload, LastSegmentFillsTheOutputsAndZeroesTheRestOfTheArea) {
    const Bytes data(40, 0x31);
    queueReply(segmentReply(15, 9, data));
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), ZEL_LAST_SEGMENT);
    EXPECT_EQ(sends().at(0).bytes, (Bytes{0x3E, 0, 1, 0}));
    EXPECT_EQ(receives().at(0).capacity, 130);
    EXPECT_EQ(segment, 9);
    EXPECT_EQ(count, 40);
    for (std::size_t i = 0; i < 122; ++i) EXPECT_EQ(area[i], i < 40 ? 0x31 : 0) << i;
}

TEST_F(Upload, OutputsFollowTheReplyWhateverItsStatus) {
    segment = 3;
    // Segment 3 was asked for and 5 is delivered with status 9. All three outputs are still filled
    // in, so callers must look at the status before they use the data.
    queueReply(segmentReply(9, 5, {7, 8}));
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 9);
    EXPECT_EQ(segment, 5);  // no mismatch is reported for uploads
    EXPECT_EQ(count, 2);
    EXPECT_EQ(area[1], 8);

    queueReply(segmentReply(0, 6, {}));
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0);
    EXPECT_EQ(count, 0);
    // The first read left 7 in this place, so the 0 shows that an empty segment clears the area
    // too.
    EXPECT_EQ(area[0], 0);
}

// Covers a send that fails and a receive that fails after one empty poll. The sentinels are
// checked once at the end, as neither call may change them.
TEST_F(Upload, TransportFailuresLeaveTheOutputsAlone) {
    queueSendFailure(0x0201);
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0x0201);
    queueFailure(0x0202, 1);
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0x0202);
    EXPECT_EQ(segment, 1);
    EXPECT_EQ(count, 0xEEEE);
    EXPECT_EQ(area[0], 0xAA);
}

// A count must fit both the 122-byte area and the bytes that were received. In the second row 46
// bytes are stored but the length word says 20, which leaves 14 for a count of 40. The outputs
// need no repainting between rows, because a refused reply does not write to them.
TEST_F(Upload, RepliesThatContradictTheirRoomAreRefused) {
    struct {
        const char* what;
        Bytes reply;
        int lengthWord;  // -1: as stored
    } const rows[] = {
        {"count above the area", segmentReply(0, 2, Bytes(123, 1)), -1},
        {"count beyond the bytes received", segmentReply(0, 2, Bytes(40, 1)), 20},
        {"count beyond a cut reply", [] {
             Bytes r = segmentReply(0, 2, Bytes(10, 1));
             // Raises the low byte of the count to 100 while only 10 data bytes follow.
             r[4] = 100;
             return r;
         }(),
         -1},
    };
    for (const auto& row : rows) {
        fake_reset();
        if (row.lengthWord < 0)
            queueReply(row.reply);
        else
            fake_queue_reply_length(0, 0, row.reply.data(), static_cast<uint16_t>(row.reply.size()),
                                    static_cast<uint16_t>(row.lengthWord));
        EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), ZEL_ERR_REPLY) << row.what;
        EXPECT_EQ(segment, 1) << row.what;
        EXPECT_EQ(count, 0xEEEE) << row.what;
        EXPECT_EQ(area[0], 0xAA) << row.what;
    }
}

// A segment reply shorter than its number and count (6 bytes) would read as
// an empty segment: with status 0 or 15 it is refused, the outputs untouched,
// through either export. Another status is reported as it is, the outputs
// read from the cleared record as before. A 0- or 1-byte reply reads as status 0.
TEST_F(Upload, ShortSegmentRepliesAtTheSixByteBoundary) {
    struct {
        std::size_t length;
        uint8_t status;
        StatusCode result;
    } const rows[] = {
        {0, 0, ZEL_ERR_REPLY},  {2, 0, ZEL_ERR_REPLY},  {5, 0, ZEL_ERR_REPLY},  {6, 0, 0},
        {2, 15, ZEL_ERR_REPLY}, {5, 15, ZEL_ERR_REPLY}, {6, 15, ZEL_LAST_SEGMENT},
        {2, 9, 9},              {5, 9, 9},              {6, 9, 9},
    };
    // Runs the table through the whole exchange and through its reply half, since both must keep
    // the same boundary.
    for (const bool split : {false, true})
        for (const auto& row : rows) {
            const std::string what = std::string(split ? "ReadUpLoadSegResp" : "ReadUpLoadSegment") + ", " +
                                     std::to_string(row.length) + " bytes, status " + std::to_string(row.status);
            fake_reset();
            Bytes reply = segmentReply(row.status, 4, {});
            // The built reply has 6 bytes, so this can only shorten it. At length 0 the status
            // byte goes as well.
            reply.resize(row.length);
            queueReply(reply);
            // Rows that are not refused overwrite the outputs, so the sentinels have to be set
            // again for each one.
            segment = 1;
            count = 0xEEEE;
            std::memset(area, 0xAA, sizeof area);
            const StatusCode got =
                split ? ReadUpLoadSegResp(1, &segment, &count, area) : ReadUpLoadSegment(1, &segment, &count, area);
            EXPECT_EQ(got, row.result) << what;
            if (row.result == ZEL_ERR_REPLY) {
                EXPECT_EQ(segment, 1) << what;
                EXPECT_EQ(count, 0xEEEE) << what;
                EXPECT_EQ(area[0], 0xAA) << what;
            } else {
                // The number is in bytes 2 and 3. A 5-byte reply still holds it and gives 4, while
                // a 2-byte reply gives 0.
                EXPECT_EQ(segment, row.length >= 4 ? 4 : 0) << what;
                EXPECT_EQ(count, 0) << what;
                EXPECT_EQ(area[0], 0) << what;
            }
        }
}

TEST_F(Upload, AFull128ByteReplyAndALengthWordBeyondTheRoom) {
    const Bytes reply = segmentReply(0, 2, Bytes(122, 0x42));
    // 6 + 122 = 128 bytes. Checked first, so that a change in the helper cannot quietly turn this
    // into a test of a shorter reply.
    ASSERT_EQ(reply.size(), 128u);
    queueReply(reply);
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0);
    EXPECT_EQ(receives().at(0).length, 128);
    EXPECT_EQ(count, 122);
    EXPECT_EQ(area[121], 0x42);

    // A transport that reports more than it could store: the room still holds
    // the whole segment, and nothing past the room is read.
    fake_queue_reply_length(0, 0, reply.data(), static_cast<uint16_t>(reply.size()), 900);
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0);
    EXPECT_EQ(count, 122);
}

TEST_F(Upload, SplitExchangeDoesWhatTheWholeOneDoes) {
    const Bytes reply = segmentReply(0, 4, {1, 2, 3});
    queueReply(reply);
    segment = 3;
    ASSERT_EQ(ReadUpLoadSegment(1, &segment, &count, area), 0);
    // The record has to be copied before fake_reset clears it, as the split exchange is compared
    // with it call by call.
    const auto whole = calls();
    const uint16_t wholeSegment = segment, wholeCount = count;

    fake_reset();
    queueReply(reply);
    // The asked and delivered numbers are kept in two variables here, which shows that the reply
    // half does not need the number that was asked for.
    uint16_t asked = 3, delivered = 0, splitCount = 0;
    uint8_t splitArea[122];
    std::memset(splitArea, 0xAA, sizeof splitArea);
    ASSERT_EQ(ReadUpLoadSegReq(1, &asked), 0);
    EXPECT_EQ(calls().size(), 1u);
    ASSERT_EQ(ReadUpLoadSegResp(1, &delivered, &splitCount, splitArea), 0);
    const auto split = calls();
    // The loop indexes both lists by the size of one, so their sizes must agree first.
    ASSERT_EQ(split.size(), whole.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
        EXPECT_EQ(split[i].operation, whole[i].operation);
        EXPECT_EQ(split[i].bytes, whole[i].bytes);
        EXPECT_EQ(split[i].capacity, whole[i].capacity);
    }
    EXPECT_EQ(delivered, wholeSegment);
    EXPECT_EQ(splitCount, wholeCount);
    EXPECT_EQ(std::memcmp(splitArea, area, sizeof area), 0);
}

// Each call passes null for a different output. For the whole exchange the pointers have to be
// tested before the send, or the controller would already have been asked.
TEST_F(Upload, NullOutputsAreRefusedWithoutSending) {
    EXPECT_EQ(ReadUpLoadSegReq(1, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(ReadUpLoadSegment(1, &segment, nullptr, area), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(ReadUpLoadSegResp(1, &segment, &count, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
}

// 65535 + 1 wraps to 0. The address is returned so that the call can be used as an argument, and
// null comes back as null. No transport is involved, so there is no fixture.
TEST(Counter, IncUINT16WrapsAndReturnsItsAddress) {
    uint16_t value = 65535;
    EXPECT_EQ(IncUINT16(&value), &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(IncUINT16(&value), &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(IncUINT16(nullptr), nullptr);
}
