// File deletion, free memory and memory reservation.
#include <cstring>
#include <functional>
#include <string>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

namespace {

// Outlives the table's lambda that stores into it. The table tests check only the request and the
// result; the stored value is checked by the MemoryFree tests.
uint32_t g_free = 0;

// One export call with its arguments bound, the exact request it must send, the reply it is given
// and the result that must come of it.
struct Row {
    const char* name;
    std::function<StatusCode()> call;
    Bytes request;
    // Two more than the longest reply taken: 5 for a three-byte reply, 9 for the seven bytes of
    // ReadMemoryFree.
    uint16_t capacity;
    Bytes reply;
    StatusCode expected;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The delete by designation: 128 bytes, F5 00 46, the identifier at 3-6, the name part from 7.
Bytes designatedDelete(uint8_t low, uint8_t middle, uint8_t high, const Bytes& namePart = {}) {
    // The identifier is not in argument order: the low part comes first, then a fixed zero, the
    // middle part and the high part.
    Bytes b = concat({{0xF5, 0x00, 0x46, low, 0x00, middle, high}, namePart});
    // Pads with zeros to the fixed length, so comparing whole requests also proves that the unused
    // tail is cleared.
    b.resize(128, 0);
    return b;
}

// Numbers go out low byte first: 0xAB123456 becomes 56 34 12 AB. DeleteGenFile keeps only the low
// byte of each part, so 0x112, 0x301 and 0xFF07 are sent as 07 00 01 12. A null name leaves the
// name part all zero, while an empty one still sends the marker 01 with length 0. Replies with
// code 0xFD show that the result is byte 2 whatever the code.
const Row kRows[] = {
    {"ZelDeleteFile", [] { return ZelDeleteFile(2, 120); }, {0xF5, 0x00, 0x46, 0x78, 0x00, 0x00, 0x00}, 5,
     {0xF5, 0x00, 0x00}, 0},
    {"ZelDeleteFile keeps the high byte", [] { return ZelDeleteFile(2, 0xAB123456); },
     {0xF5, 0x00, 0x46, 0x56, 0x34, 0x12, 0xAB}, 5, {0xF5, 0x00, 0x13}, 0x13},
    {"ZelDeleteFile negative reply gives its byte 2", [] { return ZelDeleteFile(2, 1); },
     {0xF5, 0x00, 0x46, 0x01, 0x00, 0x00, 0x00}, 5, {0xFD, 0x00, 0x22}, 0x22},
    {"DeleteGenFile without a name", [] { return DeleteGenFile(2, 0x12, 1, 7, nullptr); },
     designatedDelete(0x07, 0x01, 0x12), 5, {0xF5, 0x00, 0x00}, 0},
    {"DeleteGenFile uses the low 8 bits", [] { return DeleteGenFile(2, 0x112, 0x301, 0xFF07, nullptr); },
     designatedDelete(0x07, 0x01, 0x12), 5, {0xFD, 0x00, 0x09}, 9},
    {"DeleteGenFile empty name", [] { return DeleteGenFile(2, 3, 2, 1, ""); },
     designatedDelete(0x01, 0x02, 0x03, {0x01, 0x00, 0x00}), 5, {0xF5, 0x00, 0x00}, 0},
    {"DeleteGenFile name", [] { return DeleteGenFile(2, 3, 2, 1, "P12.TXT"); },
     designatedDelete(0x01, 0x02, 0x03, concat({{0x01, 0x07}, text("P12.TXT"), {0x00}})), 5, {0xF5, 0x00, 0x00},
     0},
    {"ReadMemoryFree", [] { return ReadMemoryFree(2, &g_free, 0x9C); }, {0xF5, 0x00, 0x47, 0x9C}, 9,
     {0xF5, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}, 0},
    {"MemoryReserve", [] { return MemoryReserve(2, 0x11223344, 0x55667788); },
     {0xF5, 0x52, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x00, 0x00, 0x00, 0x00}, 5, {0xF5, 0x00, 0x00},
     0},
    {"MemoryReserve status unchanged", [] { return MemoryReserve(2, 0, 0); },
     {0xF5, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, {0xFD, 0x00, 0x30}, 0x30},
};

}  // namespace

class FileServices : public FakeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FileServices, SendsItsRequestAndReturnsReplyByte2) {
    const Row& row = GetParam();
    queueReply(row.reply);
    EXPECT_EQ(row.call(), row.expected);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 2u);
    // The length given to the transport is checked apart from the bytes, because calls() cuts the
    // recorded bytes at FAKE_MAX_MESSAGE.
    EXPECT_EQ(c[0].length, row.request.size());
    EXPECT_EQ(c[0].bytes, row.request);
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    EXPECT_EQ(c[1].capacity, row.capacity);
}

TEST_P(FileServices, HandsOnATransportFailure) {
    // The failure codes here exceed one byte, so they cannot be mistaken for a status taken from a
    // reply.
    queueSendFailure(0x0201);
    EXPECT_EQ(GetParam().call(), 0x0201);
    // A failed send must end the call; a receive after it would make this 2.
    EXPECT_EQ(calls().size(), 1u);
    queueFailure(0x0402, 1);
    EXPECT_EQ(GetParam().call(), 0x0402);
}

INSTANTIATE_TEST_SUITE_P(All, FileServices, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return caseName(info.param.name); });

class DeleteGenFileName : public FakeTest {};

TEST_F(DeleteGenFileName, LongestNameEndsAtTheLastByte) {
    // 118 is the limit: 7 bytes of header and identifier, the marker, the length byte, 118
    // characters and the closing zero make 128.
    const std::string name(118, 'N');
    // No reply is queued, so the 0 comes from the automatic controller's answer.
    EXPECT_EQ(DeleteGenFile(1, 0, 0, 0, name.c_str()), 0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].bytes.size(), 128u);
    EXPECT_EQ(s[0].bytes[7], 1);
    EXPECT_EQ(s[0].bytes[8], 118);
    EXPECT_EQ(Bytes(s[0].bytes.begin() + 9, s[0].bytes.begin() + 127), text(name));
    EXPECT_EQ(s[0].bytes[127], 0);
}

TEST_F(DeleteGenFileName, NameBeyondTheRequestIsRefusedWithoutSending) {
    // One character more would need 129 bytes. The name must be refused, not cut, since a
    // shortened name could designate another file.
    const std::string name(119, 'N');
    EXPECT_EQ(DeleteGenFile(1, 0, 0, 0, name.c_str()), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}

class MemoryFree : public FakeTest {};

TEST_F(MemoryFree, StoresTheValueWhateverTheStatus) {
    uint32_t value = 0;
    // The value lies at bytes 3 to 6, low byte first, so 04 03 02 01 reads as 0x01020304.
    queueReply({0xFD, 0x00, 0x05, 0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(ReadMemoryFree(1, &value, 0), 5);
    EXPECT_EQ(value, 0x01020304u);
}

TEST_F(MemoryFree, ShortReplyStoresTheZerosOfTheClearedRecord) {
    // Starts with all bits set, so that the three value bytes missing from the reply show as zeros
    // only if all four bytes are stored.
    uint32_t value = 0xFFFFFFFF;
    queueReply({0xF5, 0x00, 0x00, 0x44});
    EXPECT_EQ(ReadMemoryFree(1, &value, 0), 0);
    EXPECT_EQ(value, 0x44u);
}

TEST_F(MemoryFree, TransportFailureLeavesTheVariableAlone) {
    uint32_t value = 0xCAFEF00D;
    queueSendFailure(0x0101);
    EXPECT_EQ(ReadMemoryFree(1, &value, 0), 0x0101);
    queueFailure(0x0202);
    EXPECT_EQ(ReadMemoryFree(1, &value, 0), 0x0202);
    // Checked once after both failures, at the send and at the receive, as neither may touch the
    // variable.
    EXPECT_EQ(value, 0xCAFEF00Du);
}

TEST_F(MemoryFree, NullVariableIsRefusedWithoutSending) {
    EXPECT_EQ(ReadMemoryFree(1, nullptr, 0), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}
