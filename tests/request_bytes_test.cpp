// Every byte that a request's length word counts is defined by its builder:
// each request is built on a stack painted with a non-zero pattern, so a byte
// the builder leaves unwritten shows instead of reading as a lucky zero.
#include <functional>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

namespace {

// These only give the calls somewhere to write. The test compares what was sent and never reads
// them, so rows may share them.
uint8_t g_out[256];
uint16_t g_count;
uint32_t g_value;
DirectoryRecord g_directory;
MessageRecord g_record;
char g_block[128];
// Only the first four bytes are set and the rest are zero. The size is the most a long segment can
// carry.
const uint8_t kData[978] = {0x11, 0x22, 0x33, 0x44};
// Two items of four bytes for ReadLadderList. The request swaps the first two bytes of each: 01 02
// 03 04 goes out as 02 01 03 04.
const uint8_t kItems[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// ReadUpLoadSegReq takes the segment number by address, so a literal would not do.
const uint16_t kSegmentSeven = 7;

// The request is written out in full, trailing zeros included, because its size is also the
// expected length word.
struct Row {
    const char* name;
    std::function<StatusCode()> call;
    Bytes request;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Fills up with zeros to the given length. The argument is a copy, so the caller's bytes stay as
// they are. A longer input would be cut.
Bytes padded(Bytes bytes, std::size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

// The count bytes 0xD2, 0x03 are 978 low byte first, so the whole request is 6 + 978 = 984 bytes.
// Changing the size of kData means changing them too.
Bytes longSegment() {
    Bytes b = {0x3B, 0x00, 0x09, 0x00, 0xD2, 0x03};
    b.insert(b.end(), kData, kData + sizeof kData);
    return b;
}

// Numbers go low byte first, but ReadLadderVar splits 0x2041 high byte first into 0x20 and 'A'.
// The requests with a name are always 128 bytes long. A null name leaves the name part zero, while
// an empty one still writes the mark 0x01 and a length of 0. DeleteGenFile puts that mark straight
// after the designation, at byte 7; the open requests have four zeros first, so theirs is at byte
// 10. ZEL_STEP_REQUEST limits the ladder calls to their sending half.
const Row kRows[] = {
    {"ReadObjectReq", [] { return ReadObjectReq(1, 0x93, 0x0102, 3); },
     {0x36, 0x00, 0x93, 0x00, 0x02, 0x01, 0x03, 0x00}},
    {"ReadObjectSpecReq", [] { return ReadObjectSpecReq(1, 0x20, 'A', 5, 2); },
     {0x36, 0x00, 0x20, 'A', 0x05, 0x00, 0x02, 0x00, 0, 0, 0, 0}},
    {"WriteObjectReq", [] { return WriteObjectReq(1, 0x93, 1, 1, kData, 4); },
     {0x37, 0x00, 0x93, 0x00, 0x01, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0}},
    {"WriteObjectSpecReq", [] { return WriteObjectSpecReq(1, 0x20, 'B', 1, 1, kData, 4); },
     {0x37, 0x00, 0x20, 'B', 0x01, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44}},
    {"ReadLadderVar", [] { return ReadLadderVar(1, 0x2041, 3, 2, g_out, ZEL_STEP_REQUEST); },
     {0x36, 0x00, 0x20, 'A', 0x03, 0x00, 0x02, 0x00, 0, 0, 0, 0}},
    {"WriteVarH", [] { return WriteVarH(1, 4, 1, kData); },
     {0x37, 0x00, 0x93, 0x00, 0x04, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0}},
    {"ReadLadderList", [] { return ReadLadderList(1, 2, kItems, g_out, ZEL_STEP_REQUEST); },
     {0xF5, 0x06, 0x53, 0x02, 0x02, 0x01, 0x03, 0x04, 0x06, 0x05, 0x07, 0x08, 0, 0, 0, 0}},
    {"OpenDirectory", [] { return OpenDirectory(1, &g_directory, 0x11223344, &g_count); },
     {0xF5, 0x00, 0x48, 0x44, 0x33, 0x22, 0x11}},
    {"Directory", [] { return Directory(1, &g_directory, &g_count); }, {0xF5, 0x00, 0x49}},
    {"CloseDirectory", [] { return CloseDirectory(1); }, {0xF5, 0x00, 0x4A}},
    {"ReadIden", [] { return ReadIden(1, &g_record); }, {0x0F, 0x06, 0x00}},
    {"InitPLC", [] { return InitPLC(1, 7); }, {0xF5, 0x00, 0x4D, 0x07}},
    {"StopPLC", [] { return StopPLC(1); }, {0xF5, 0x00, 0x4C, 0x00}},
    {"StartPLC", [] { return StartPLC(1); }, {0xF5, 0x00, 0x4F, 0x00}},
    {"Restitution", [] { return Restitution(1); }, {0xF5, 0x00, 0x63, 0x00}},
    {"InitNC", [] { return InitNC(1); }, {0x33, 0x00}},
    {"StopNC", [] { return StopNC(1); }, {0x25, 0x00}},
    {"StartNC", [] { return StartNC(1); }, {0x24, 0x00}},
    {"ZelDeleteFile", [] { return ZelDeleteFile(1, 0x01020304); }, {0xF5, 0x00, 0x46, 0x04, 0x03, 0x02, 0x01}},
    {"DeleteGenFile with a name", [] { return DeleteGenFile(1, 3, 2, 1, "AB"); },
     padded({0xF5, 0x00, 0x46, 0x01, 0x00, 0x02, 0x03, 0x01, 0x02, 'A', 'B', 0x00}, 128)},
    {"DeleteGenFile without a name", [] { return DeleteGenFile(1, 3, 2, 1, nullptr); },
     padded({0xF5, 0x00, 0x46, 0x01, 0x00, 0x02, 0x03}, 128)},
    {"ReadMemoryFree", [] { return ReadMemoryFree(1, &g_value, 9); }, {0xF5, 0x00, 0x47, 0x09}},
    {"MemoryReserve", [] { return MemoryReserve(1, 0x01020304, 0x05060708); },
     {0xF5, 0x52, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0, 0, 0, 0}},
    {"ReadBloc", [] { return ReadBloc(1, 0x01020304, 5, 6, g_block); },
     {0xF5, 0x50, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x06, 0x00}},
    {"WriteBloc", [] { return WriteBloc(1, 0x01020304, 5, 6, "XY"); },
     {0xF5, 0x51, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x06, 0x00, 0x02, 0x00, 'X', 'Y', 0x00}},
    {"OpenDownLoadSequence", [] { return OpenDownLoadSequence(1, 123, 0); },
     {0x3A, 0x00, 0x7B, 0x00, 0x00, 0x12, 0, 0, 0, 0}},
    {"OpenDownLoadSequence with a second value", [] { return OpenDownLoadSequence(1, 123, 5); },
     {0x3A, 0x00, 0x7B, 0x00, 0x00, 0x0C, 0x05, 0, 0, 0}},
    {"OpenWriteGenFile", [] { return OpenWriteGenFile(1, 3, 2, 1, "N"); },
     padded({0x3A, 0x00, 0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0x01, 0x01, 'N', 0x00}, 128)},
    {"WriteDownLoadSegment", [] { return WriteDownLoadSegment(1, 9, 3, kData); },
     {0x3B, 0x00, 0x09, 0x00, 0x03, 0x00, 0x11, 0x22, 0x33}},
    {"WriteDownLoadSegment empty", [] { return WriteDownLoadSegment(1, 9, 0, nullptr); },
     {0x3B, 0x00, 0x09, 0x00, 0x00, 0x00}},
    {"WriteDownLoadSegmentLong", [] { return WriteDownLoadSegmentLong(1, 9, sizeof kData, kData); }, longSegment()},
    {"CloseDownLoadSequence", [] { return CloseDownLoadSequence(1); }, {0x3C, 0x00}},
    {"CloseDownLoadSequenceTimeOut", [] { return CloseDownLoadSequenceTimeOut(1, 50); }, {0x3C, 0x00}},
    {"OpenUpLoadSequence", [] { return OpenUpLoadSequence(1, 123); }, {0x3D, 0x00, 0x7B, 0x00, 0x00, 0x12, 0, 0, 0, 0}},
    {"OpenReadGenFile", [] { return OpenReadGenFile(1, 3, 2, 1, nullptr); },
     padded({0x3D, 0x00, 0x01, 0x00, 0x02, 0x03}, 128)},
    {"OpenReadGenFileTimeOut", [] { return OpenReadGenFileTimeOut(1, 3, 2, 1, "", 50); },
     padded({0x3D, 0x00, 0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0x01, 0x00, 0x00}, 128)},
    {"ReadUpLoadSegReq", [] { return ReadUpLoadSegReq(1, &kSegmentSeven); }, {0x3E, 0x00, 0x07, 0x00}},
    {"CloseUpLoadSequence", [] { return CloseUpLoadSequence(1); }, {0x3F, 0x00}},
};

}  // namespace

// One test body serves all the builders, so a new one needs only a new row.
class RequestBytes : public FakeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RequestBytes, EveryCountedByteIsTheBuildersOwn) {
    const Row& row = GetParam();
    // This has to be the last step before the call. Anything run in between could overwrite the
    // pattern, and an unwritten byte might then read as zero again.
    paintStack();
    EXPECT_EQ(row.call(), 0);
    // Many of these calls also receive. Only the sends are taken, so one body fits whole exchanges
    // and request halves alike. No reply is queued, so the status of 0 rests on what the fake
    // answers by itself.
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    // The length is compared apart from the bytes, which tells a wrong count from a wrong byte.
    EXPECT_EQ(s[0].length, row.request.size());
    EXPECT_EQ(s[0].bytes, row.request);
}

// The row names hold spaces, which GoogleTest does not accept in a test name, so they pass through
// caseName.
INSTANTIATE_TEST_SUITE_P(Builders, RequestBytes, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return caseName(info.param.name); });
