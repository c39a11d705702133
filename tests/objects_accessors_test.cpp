// The typed accessors: one table of groups, the same behaviour checked on each.
#include <cstring>
#include <functional>
#include <vector>

#include "support/fake.hpp"
#include "support/objects.hpp"
#include "zel2.h"

using namespace test;

namespace {

// Lies outside the range of a byte, so that 0x00 stays usable as a real letter, as in the last row
// of kWrites. The header holds 0 in both cases; what differs is the padding that the request()
// helpers expect.
constexpr int kNoLetter = -1;

// Request header of an object read (0x36) or write (0x37).
Bytes header(uint8_t code, uint8_t type, int letter, uint16_t first, uint16_t count) {
    // Both numbers go low byte first. A read of 3 objects of type 0x93 from 0x0107 gives 36 00 93
    // 00 07 01 03 00.
    return {code,
            0x00,
            type,
            static_cast<uint8_t>(letter == kNoLetter ? 0 : letter),
            static_cast<uint8_t>(first),
            static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8)};
}

using ReadCall = std::function<StatusCode(uint16_t first, uint16_t count, uint8_t* destination, ExchangeStep step)>;

// One read accessor and the request and reply it must produce. The call hides the differences
// between the signatures, so that one set of tests can drive all rows.
struct ReadRow {
    const char* name;
    ReadCall call;
    uint8_t type;
    int letter;          // the extra addressing byte, or kNoLetter
    std::size_t size;    // bytes per object
    bool single;         // always object 0, one object
    bool countTested;    // more than 4 objects give ZEL_ERR_COUNT
    // The largest count accepted. Where countTested is false and a count is taken, it is 126
    // divided by size, rounded down: 16-byte objects give 7 (112 bytes), 44-byte objects give 2
    // (88 bytes).
    uint16_t mostObjects;
};

// All rows use link 9, which the tests look for in the recorded send. For the ladder rows one
// 16-bit argument carries both type and letter: 0x2041 must reach the request as type 0x20 and
// letter 0x41, 'A'. The letter also sets the object size: 2 bytes for 'A', 4 for 'B', 1 for the
// 'C' tried here.
const ReadRow kReads[] = {
    {"ReadVarH", [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadVarH(9, f, n, d, s); }, 0x93,
     kNoLetter, 4, false, true, 4},
    {"ReadTool", [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadTool(9, f, n, d, s); }, 0x92,
     kNoLetter, 28, false, true, 4},
    {"InterpoState", [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return InterpoState(9, f, n, d, s); },
     0x94, kNoLetter, 16, false, false, 7},
    {"ReadObjectGr36",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadObjectGr36(9, 0x51, f, n, d, s); }, 0x51,
     kNoLetter, 36, false, false, 3},
    {"ReadObjectVarious4",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadObjectVarious4(9, 0x52, f, n, d, s); },
     0x52, kNoLetter, 4, false, false, 31},
    {"ReadObjectAxis4",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadObjectAxis4(9, 0x53, f, n, d, s); }, 0x53,
     kNoLetter, 4, false, false, 31},
    {"ReadObjectVarious2",
     [](uint16_t, uint16_t, uint8_t* d, ExchangeStep s) { return ReadObjectVarious2(9, 0x54, d, s); }, 0x54,
     kNoLetter, 2, true, false, 1},
    {"ReadEndBlocDim",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadEndBlocDim(9, f, n, d, s); }, 0x9D,
     kNoLetter, 44, false, false, 2},
    {"ReadProgStatus",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadProgStatus(9, f, n, d, s); }, 0x99,
     kNoLetter, 22, false, false, 5},
    {"ReadLadderVar A",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadLadderVar(9, 0x2041, f, n, d, s); }, 0x20,
     'A', 2, false, false, 63},
    {"ReadLadderVar B",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadLadderVar(9, 0x2042, f, n, d, s); }, 0x20,
     'B', 4, false, false, 31},
    {"ReadLadderVar other letter",
     [](uint16_t f, uint16_t n, uint8_t* d, ExchangeStep s) { return ReadLadderVar(9, 0x3143, f, n, d, s); }, 0x31,
     'C', 1, false, false, 126},
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

}  // namespace

// Runs each test below once for each row of kReads and derives count, byte total and expected
// request from the row.
class ReadAccessor : public FakeTest, public ::testing::WithParamInterface<ReadRow> {
protected:
    // Larger than the 126 bytes the biggest accepted read copies, so there are always bytes left
    // behind the data to show an overrun.
    uint8_t destination[200];

    void SetUp() override {
        // This override hides the base version, so the base setup has to be called by hand.
        FakeTest::SetUp();
        std::memset(destination, 0xAA, sizeof destination);
    }
    const ReadRow& row() const { return GetParam(); }
    // Three objects, or as many as the group allows if that is fewer: 2 for ReadEndBlocDim with
    // its 44-byte objects, 1 for a single-object row.
    uint16_t count() const { return row().single ? 1 : 3 <= row().mostObjects ? 3 : row().mostObjects; }
    std::size_t bytes() const { return row().size * count(); }
    Bytes request(uint16_t first, uint16_t n) const {
        // A single-object accessor takes neither number from the caller, so its request must name
        // object 0 and count 1 whatever the test passes.
        Bytes out = header(0x36, row().type, row().letter, row().single ? 0 : first, row().single ? 1 : n);
        // Requests with a letter are 12 bytes long, the 8 of the header and four zeros; the others
        // end after the header.
        if (row().letter != kNoLetter) out.resize(12, 0);
        return out;
    }
    void expectUntouchedFrom(std::size_t from) {
        // The assertion leaves this helper at the first changed byte, which avoids a message for
        // each byte after it. The calling test goes on.
        for (std::size_t i = from; i < sizeof destination; ++i) ASSERT_EQ(destination[i], 0xAA) << "byte " << i;
    }
};

TEST_P(ReadAccessor, SendsItsRequestAndCopiesItsObjects) {
    // Two head bytes come before the objects, and one byte too many (0xEE) follows them. That byte
    // must not reach the destination. For ReadVarH this makes 2 + 12 + 1 = 15 bytes.
    queueReply(concat({{0x36, 0x00}, numbered(bytes(), 1), {0xEE}}));
    // The two bytes of 0x0107 differ, so a request with swapped byte order would not match.
    EXPECT_EQ(row().call(0x0107, count(), destination, ZEL_STEP_BOTH), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 9u);
    EXPECT_EQ(c[0].bytes, request(0x0107, count()));
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    // The receive offers room for the objects and 4 bytes more, 16 for three 4-byte objects.
    EXPECT_EQ(c[1].capacity, bytes() + 4);
    EXPECT_EQ(Bytes(destination, destination + bytes()), numbered(bytes(), 1));
    expectUntouchedFrom(bytes());
}

TEST_P(ReadAccessor, StepOneSendsAndStepTwoCollects) {
    // The request half copies nothing, so it must accept a null destination.
    EXPECT_EQ(row().call(2, count(), nullptr, ZEL_STEP_REQUEST), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].bytes, request(2, count()));

    queueReply(concat({{0x36, 0x00}, numbered(bytes(), 0x40)}));
    EXPECT_EQ(row().call(2, count(), destination, ZEL_STEP_REPLY), 0);
    const auto c = calls();
    // The list still holds the send of the first half. Two entries in all show that the reply half
    // received without sending again.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    EXPECT_EQ(c[1].capacity, bytes() + 4);
    EXPECT_EQ(Bytes(destination, destination + bytes()), numbered(bytes(), 0x40));
}

// The step 3 stands for a value without a meaning of its own. No reply is queued here, and the
// call still returns 0.
TEST_P(ReadAccessor, AnyOtherStepRunsBothHalves) {
    EXPECT_EQ(row().call(2, count(), destination, 3), 0);
    EXPECT_EQ(sends().size(), 1u);
    EXPECT_EQ(receives().size(), 1u);
}

TEST_P(ReadAccessor, NegativeReplyLeavesTheDestinationAlone) {
    // Full object data follows the 0xFD, so the accessor has to look at the reply code before it
    // copies.
    queueReply(concat({{0xFD, 0x00}, numbered(bytes(), 1)}));
    EXPECT_EQ(row().call(0, count(), destination, ZEL_STEP_BOTH), ZEL_ERR_NEGATIVE);
    expectUntouchedFrom(0);
}

TEST_P(ReadAccessor, FailedSendEndsTheCallBeforeAnyReceive) {
    queueSendFailure(0x0123);
    // The status of the send comes back unchanged, and the one recorded call is the send itself.
    EXPECT_EQ(row().call(0, count(), destination, ZEL_STEP_BOTH), 0x0123);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_P(ReadAccessor, NullDestinationIsRefusedWhereTheReplyIsCopied) {
    // With both halves asked for, the null pointer must be found before the send; otherwise a
    // request would be out whose reply nobody collects.
    EXPECT_EQ(row().call(0, count(), nullptr, ZEL_STEP_BOTH), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(row().call(0, count(), nullptr, ZEL_STEP_REPLY), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}

// GoogleTest allows only letters, digits and underscores in these names, while rows such as
// "ReadLadderVar A" contain spaces; hence the way through caseName.
INSTANTIATE_TEST_SUITE_P(All, ReadAccessor, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return caseName(info.param.name); });

// The groups that take a count from the host.
template <class Row, std::size_t N>
std::vector<Row> counted(const Row (&rows)[N]) {
    // Rows with a fixed single object are left out, since they have no count that could go over a
    // limit. Of the twelve read rows eleven remain.
    std::vector<Row> out;
    for (const Row& r : rows)
        if (!r.single) out.push_back(r);
    return out;
}

// The smallest count whose byte count, cut to 16 bits, would fit the room;
// 0xFFFF for an object size that never wraps so.
uint16_t wrappingCount(std::size_t size, std::size_t room) {
    // For size 4 and room 126 the answer is 16384: 65536 bytes, which cut to 16 bits are 0. For
    // size 28 it is 2341: 65548 bytes, cut to 12. Size 1 never passes 0xFFFF and falls through to
    // the return below. The loop variable is wider than 16 bits, because a uint16_t could never
    // exceed 0xFFFF and end the loop.
    for (uint32_t n = 1; n <= 0xFFFF; ++n)
        if (size * n > 0xFFFF && (size * n) % 0x10000 <= room) return static_cast<uint16_t>(n);
    return 0xFFFF;
}

// A suite of its own, so that it can be run over fewer rows. It inherits the helpers of
// ReadAccessor but not its tests, which belong to the other suite name.
class ReadAccessorLimit : public ReadAccessor {};

TEST_P(ReadAccessorLimit, HoldsTheByteCountAgainstTheReplyRoom) {
    const uint16_t most = row().mostObjects;
    EXPECT_EQ(row().call(0, most, destination, ZEL_STEP_BOTH), 0);
    // At the limit the room is largest for one-byte ladder objects, 126 + 4 = 130 bytes.
    EXPECT_EQ(receives().at(0).capacity, row().size * most + 4);

    // Clears the accepted call from the record and refills the pattern, so the two checks at the
    // end speak for the refused calls alone.
    fake_reset();
    std::memset(destination, 0xAA, sizeof destination);
    // Groups with a count test of their own report ZEL_ERR_COUNT; in the others the byte total is
    // what fails, reported as ZEL_ERR_ARGUMENT.
    const StatusCode refused = row().countTested ? ZEL_ERR_COUNT : ZEL_ERR_ARGUMENT;
    const ExchangeStep steps[] = {ZEL_STEP_BOTH, ZEL_STEP_REQUEST, ZEL_STEP_REPLY};
    // The reply half is given the count anew and has to refuse it too, since it sizes the receive
    // and the copy by it.
    for (const ExchangeStep step : steps) {
        EXPECT_EQ(row().call(0, static_cast<uint16_t>(most + 1), destination, step), refused) << step;
        // A count whose bytes would wrap to a few in 16 bits is refused too.
        EXPECT_EQ(row().call(0, wrappingCount(row().size, 126), destination, step), refused) << step;
    }
    EXPECT_EQ(calls().size(), 0u);
    expectUntouchedFrom(0);
}

INSTANTIATE_TEST_SUITE_P(All, ReadAccessorLimit, ::testing::ValuesIn(counted(kReads)),
                         [](const auto& info) { return caseName(info.param.name); });

class CountTest : public FakeTest {};

TEST_F(CountTest, ComesFirstWhateverTheStep) {
    uint8_t destination[8];
    using Read = StatusCode(ZEL_CALL*)(LinkHandle, uint16_t, uint16_t, uint8_t*, ExchangeStep);
    const ExchangeStep steps[] = {ZEL_STEP_BOTH, ZEL_STEP_REQUEST, ZEL_STEP_REPLY, 7};
    // Both accessors have the same signature, so one function pointer type serves for the loop.
    for (const Read read : {&ReadVarH, &ReadTool}) {
        for (const ExchangeStep step : steps) {
            EXPECT_EQ(read(1, 0, 5, destination, step), ZEL_ERR_COUNT);
            // Before the destination test as well.
            EXPECT_EQ(read(1, 0, 5, nullptr, step), ZEL_ERR_COUNT);
        }
    }
    // Five 4-byte objects would need 20 bytes. Eight are enough here because the count must be
    // refused before the data is read.
    const uint8_t data[8] = {};
    EXPECT_EQ(WriteVarH(1, 0, 5, data), ZEL_ERR_COUNT);
    // Count and pointer are both wrong; the count error wins, as with the reads.
    EXPECT_EQ(WriteTool(1, 0, 5, nullptr), ZEL_ERR_COUNT);
    EXPECT_EQ(calls().size(), 0u);
}

// Five objects fit the reply room in both groups, 80 bytes and 20 bytes, and no limit of 4 applies
// to them. The request half alone is run, so two sends are the whole record.
TEST_F(CountTest, OtherGroupsPassFiveObjects) {
    uint8_t destination[128];
    EXPECT_EQ(InterpoState(1, 0, 5, destination, ZEL_STEP_REQUEST), 0);
    EXPECT_EQ(ReadObjectVarious4(1, 2, 0, 5, destination, ZEL_STEP_REQUEST), 0);
    EXPECT_EQ(sends().size(), 2u);
}

class SingleObject : public FakeTest {};

TEST_F(SingleObject, VariousTwoCopiesTwoBytesWhateverTheReplyHolds) {
    uint8_t destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // The reply carries four data bytes, but this accessor handles one 2-byte object, so 0x33 and
    // 0x44 must stay out of the destination.
    queueReply({0x36, 0x00, 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(ReadObjectVarious2(1, 0x77, destination, ZEL_STEP_BOTH), 0);
    EXPECT_EQ(Bytes(destination, destination + 4), (Bytes{0x11, 0x22, 0xAA, 0xAA}));
}

namespace {

using WriteCall = std::function<StatusCode(uint16_t first, uint16_t count, const uint8_t* data)>;

// The counterpart of ReadRow for writes. There is no step, since a write sends and then receives
// within one call.
struct WriteRow {
    const char* name;
    WriteCall call;
    uint8_t type;
    int letter;
    std::size_t size;
    bool single;
    bool countTested;
    // The byte limit depends on the letter. Rows with one take up to 128 data bytes (64 x 2, 32 x
    // 4, 128 x 1); of the others, 4-byte objects stop at 30, 120 bytes, where countTested is
    // false.
    uint16_t mostObjects;
};

const WriteRow kWrites[] = {
    {"WriteVarH", [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteVarH(9, f, n, d); }, 0x93, kNoLetter,
     4, false, true, 4},
    {"WriteTool", [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteTool(9, f, n, d); }, 0x92, kNoLetter,
     28, false, true, 4},
    {"WriteObjectGr36", [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteObjectGr36(9, 0x61, f, n, d); },
     0x61, kNoLetter, 36, false, false, 3},
    {"WriteObjectVarious4",
     [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteObjectVarious4(9, 0x62, f, n, d); }, 0x62,
     kNoLetter, 4, false, false, 30},
    {"WriteObjectAxis4",
     [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteObjectAxis4(9, 0x63, f, n, d); }, 0x63, kNoLetter,
     4, false, false, 30},
    {"WriteObjectVarious2", [](uint16_t, uint16_t, const uint8_t* d) { return WriteObjectVarious2(9, 0x64, d); },
     0x64, kNoLetter, 2, true, false, 1},
    {"WriteLadderVar A",
     [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteLadderVar(9, 0x2041, f, n, d); }, 0x20, 'A', 2,
     false, false, 64},
    {"WriteLadderVar B",
     [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteLadderVar(9, 0x2042, f, n, d); }, 0x20, 'B', 4,
     false, false, 32},
    {"WriteLadderVar other letter",
     [](uint16_t f, uint16_t n, const uint8_t* d) { return WriteLadderVar(9, 0x3100, f, n, d); }, 0x31, 0x00, 1,
     false, false, 128},
};

// Covers the largest accepted write, 128 bytes. Refused counts ask for more than that and must not
// be read from here.
const Bytes kData = numbered(200, 0x10);

void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

}  // namespace

// Runs each test below once for each row of kWrites; request() builds the bytes the accessor
// should send from kData.
class WriteAccessor : public FakeTest, public ::testing::WithParamInterface<WriteRow> {
protected:
    const WriteRow& row() const { return GetParam(); }
    uint16_t count() const { return row().single ? 1 : 2; }
    Bytes request(uint16_t first, uint16_t n) const {
        const std::size_t bytes = row().size * n;
        Bytes out = concat({header(0x37, row().type, row().letter, row().single ? 0 : first, n),
                            Bytes(kData.begin(), kData.begin() + static_cast<std::ptrdiff_t>(bytes))});
        // Requests without a letter end in six zero bytes. Two WriteVarH objects make 8 + 8 + 6 =
        // 22 bytes, while two objects of ladder letter 'A' make 8 + 4 = 12.
        if (row().letter == kNoLetter) out.resize(out.size() + 6, 0);
        return out;
    }
};

TEST_P(WriteAccessor, SendsItsObjectsAndReadsTheReplyCode) {
    // The second reply byte is 5 and the expected result is still 0, so the accessor must not take
    // that byte for a status.
    queueReply({0x37, 0x05});
    EXPECT_EQ(row().call(0x0203, count(), kData.data()), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 9u);
    EXPECT_EQ(c[0].bytes, request(0x0203, count()));
    EXPECT_EQ(c[0].length, c[0].bytes.size());
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    // A write reply brings no objects, which leaves the 4 bytes that the reads add to their data.
    EXPECT_EQ(c[1].capacity, 4);
}

TEST_P(WriteAccessor, NegativeReplyGives253) {
    queueReply({0xFD, 0x00});
    EXPECT_EQ(row().call(0, count(), kData.data()), ZEL_ERR_NEGATIVE);
}

TEST_P(WriteAccessor, FailuresAreHandedOn) {
    queueSendFailure(0x0321);
    EXPECT_EQ(row().call(0, count(), kData.data()), 0x0321);
    EXPECT_EQ(calls().size(), 1u);
    // This failure arrives after the send has gone through, so it covers the receiving half of the
    // call.
    queueFailure(0x0654, 1);
    EXPECT_EQ(row().call(0, count(), kData.data()), 0x0654);
}

TEST_P(WriteAccessor, NullDataIsRefused) {
    EXPECT_EQ(row().call(0, count(), nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, WriteAccessor, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return caseName(info.param.name); });

class WriteAccessorLimit : public WriteAccessor {};

TEST_P(WriteAccessorLimit, HoldsTheByteCountAgainstTheRequestRoom) {
    const uint16_t most = row().mostObjects;
    // No reply is queued; the filled request is what counts here.
    EXPECT_EQ(row().call(0, most, kData.data()), 0);
    EXPECT_EQ(sends().at(0).bytes, request(0, most));

    fake_reset();
    const StatusCode refused = row().countTested ? ZEL_ERR_COUNT : ZEL_ERR_ARGUMENT;
    // For WriteObjectVarious4 this is 31 objects or 124 bytes, one object past the limit.
    EXPECT_EQ(row().call(0, static_cast<uint16_t>(most + 1), kData.data()), refused);
    // A check done in 16 bits would accept this count and then copy 64 KB or more out of kData.
    // The room of 122 also serves the ladder rows, because whatever fits 122 fits their 128.
    EXPECT_EQ(row().call(0, wrappingCount(row().size, 122), kData.data()), refused);
    EXPECT_EQ(calls().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, WriteAccessorLimit, ::testing::ValuesIn(counted(kWrites)),
                         [](const auto& info) { return caseName(info.param.name); });
