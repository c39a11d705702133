// Reading and writing one program block.
#include <array>
#include <cstring>
#include <string>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

namespace {

// None of the texts or replies below contain this value, so any byte that still has it was not
// written.
constexpr uint8_t kUntouched = 0xAA;
using Buffer = std::array<uint8_t, 130>;  // the 121 bytes of the host's buffer and a margin

Buffer freshBuffer() {
    Buffer b;
    b.fill(kUntouched);
    return b;
}

// ReadBloc takes a char pointer, while the comparisons work on unsigned bytes.
char* chars(Buffer& b) { return reinterpret_cast<char*>(b.data()); }

// A read reply carrying a text length and text bytes.
Bytes readReply(uint16_t n, const Bytes& textBytes, uint8_t code = 0xF5) {
    // The length n is passed apart from the text and is not checked against it, so a case can
    // claim more or less than it carries.
    return concat({{code, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, textBytes});
}

// The reply, the claimed length and the text length inside it vary independently, since each can
// contradict the others.
struct ReadCase {
    const char* name;
    Bytes reply;
    int lengthWord;      // -1: the count of bytes stored
    StatusCode expected;
    Bytes written;       // the buffer's first bytes; every byte behind them is untouched
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// 120 characters and a closing zero make 121 bytes, which is all the host's buffer has to hold.
const Bytes k120 = Bytes(120, 'x');

// The text starts at byte 4, so a text of n bytes needs a reply of at least 4 + n. With n = 4 and
// a length word of 7, one byte is missing and the reply is refused. With a length word of 3 not
// even the text length is there, and the result is an empty text. Byte 0 does not decide anything:
// a reply starting with 0xFD still delivers its text.
const ReadCase kReads[] = {
    {"text", readReply(7, text("N10 G01")), -1, 0, concat({text("N10 G01"), {0}})},
    {"empty text", readReply(0, {}), -1, 0, {0}},
    {"zeros inside the text", readReply(3, {'A', 0, 'B'}), -1, 0, {'A', 0, 'B', 0}},
    {"negative reply carrying a text", readReply(2, text("OK"), 0xFD), -1, 0, concat({text("OK"), {0}})},
    {"bytes behind the text are ignored", readReply(2, text("ABCD")), -1, 0, concat({text("AB"), {0}})},
    {"longest text", readReply(120, k120), -1, 0, concat({k120, {0}})},
    {"length word beyond the room", readReply(120, k120), 0xFFFF, 0, concat({k120, {0}})},
    // Too short to hold the text length: an empty text.
    {"two-byte negative reply", {0xFD, 0x00}, -1, 0, {0}},
    {"three-byte reply", {0xFD, 0x00, 0x05}, -1, 0, {0}},
    {"empty reply", {}, -1, 0, {0}},
    {"length word short of the text length", readReply(4, text("ABCD")), 3, 0, {0}},
    // A text length that the reply contradicts: refused, the buffer untouched.
    {"text length above 120", readReply(121, k120), -1, ZEL_ERR_REPLY, {}},
    {"text length far above the room", readReply(0xFFFF, k120), 0xFFFF, ZEL_ERR_REPLY, {}},
    {"text length beyond the bytes received", readReply(10, text("ABCD")), -1, ZEL_ERR_REPLY, {}},
    {"text length beyond the length word", readReply(4, text("ABCD")), 7, ZEL_ERR_REPLY, {}},
};

}  // namespace

class ReadBlocReply : public FakeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBlocReply, CopiesTheTextOrRefusesIt) {
    const ReadCase& row = GetParam();
    if (row.lengthWord < 0)
        queueReply(row.reply);
    else
        fake_queue_reply_length(0, 0, row.reply.data(), static_cast<uint16_t>(row.reply.size()),
                                static_cast<uint16_t>(row.lengthWord));
    Buffer buffer = freshBuffer();
    EXPECT_EQ(ReadBloc(1, 5, 0, 0, chars(buffer)), row.expected);
    Bytes expected = row.written;
    // The expected bytes are filled up with the paint to all 130, so a single comparison checks
    // both the text and that nothing behind its closing zero was written.
    expected.resize(buffer.size(), kUntouched);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadBlocReply, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return caseName(info.param.name); });

class ReadBlocExchange : public FakeTest {};

// The three numbers go out low byte first, 0x01020304 as 04 03 02 01. The longest reply is 4 + 120
// = 124 bytes, and the capacity is two more than that.
TEST_F(ReadBlocExchange, SendsTheBlockAddressAndTakesUpTo124ReplyBytes) {
    Buffer buffer = freshBuffer();
    EXPECT_EQ(ReadBloc(6, 0x01020304, 0x0506, 0x0708, chars(buffer)), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].operation, FAKE_SEND);
    EXPECT_EQ(c[0].link, 6u);
    EXPECT_EQ(c[0].bytes, (Bytes{0xF5, 0x50, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07}));
    EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
    EXPECT_EQ(c[1].capacity, 126);
}

TEST_F(ReadBlocExchange, FirstBlockIsNamedByTwoZeroWords) {
    Buffer buffer = freshBuffer();
    EXPECT_EQ(ReadBloc(6, 77, 0, 0, chars(buffer)), 0);
    EXPECT_EQ(sends()[0].bytes, (Bytes{0xF5, 0x50, 77, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ReadBlocExchange, TransportFailureLeavesTheBufferAlone) {
    Buffer buffer = freshBuffer();
    queueSendFailure(0x0102);
    EXPECT_EQ(ReadBloc(6, 1, 0, 0, chars(buffer)), 0x0102);
    // This has to be checked before the second call, which does receive.
    EXPECT_EQ(receives().size(), 0u);
    queueFailure(0x0304, 2);
    EXPECT_EQ(ReadBloc(6, 1, 0, 0, chars(buffer)), 0x0304);
    EXPECT_EQ(buffer, freshBuffer());
}

TEST_F(ReadBlocExchange, NullBufferIsRefusedWithoutSending) {
    EXPECT_EQ(ReadBloc(6, 1, 0, 0, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}

class WriteBlocTest : public FakeTest {};

// The length word counts the text without its closing zero, though that zero is sent. A request is
// 10 + 2 + text + 1 bytes, so "G01" gives 16 and the longest text, 118 characters, gives 131.
TEST_F(WriteBlocTest, SendsTheAddressTheTextLengthTheTextAndAZero) {
    struct Case {
        std::string text;
        Bytes tail;  // from byte 10 on
    };
    const std::string longest(118, 'L');
    const Case cases[] = {
        {"", {0x00, 0x00, 0x00}},
        {"G01", concat({{0x03, 0x00}, text("G01"), {0x00}})},
        {longest, concat({{118, 0x00}, text(longest), {0x00}})},
    };
    for (const Case& row : cases) {
        // The rows have no names, so the text's size tells which one failed.
        SCOPED_TRACE(row.text.size());
        fake_reset();
        EXPECT_EQ(WriteBloc(8, 0x01020304, 0x0506, 0x0708, row.text.c_str()), 0);
        const auto c = calls();
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].operation, FAKE_SEND);
        EXPECT_EQ(c[0].link, 8u);
        EXPECT_EQ(c[0].length, 13 + row.text.size());
        EXPECT_EQ(c[0].bytes, concat({{0xF5, 0x51, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07}, row.tail}));
        EXPECT_EQ(c[1].operation, FAKE_RECEIVE);
        EXPECT_EQ(c[1].capacity, 4);
    }
}

// Neither 0xFD nor the 9 behind it changes the result, so 0 means only that a reply was received.
// Callers cannot learn from it whether the block was accepted.
TEST_F(WriteBlocTest, ResultIsTheReceiveResultWhateverTheReply) {
    queueReply({0xFD, 0x09});
    EXPECT_EQ(WriteBloc(8, 1, 0, 0, "X"), 0);
    queueFailure(0x0505, 1);
    EXPECT_EQ(WriteBloc(8, 1, 0, 0, "X"), 0x0505);
    queueSendFailure(0x0606);
    EXPECT_EQ(WriteBloc(8, 1, 0, 0, "X"), 0x0606);
}

// 119 is one more than the longest text that is sent. Null is refused although an empty string is
// allowed.
TEST_F(WriteBlocTest, TextBeyond118OrNullIsRefusedWithoutSending) {
    const std::string tooLong(119, 'L');
    EXPECT_EQ(WriteBloc(8, 1, 0, 0, tooLong.c_str()), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(WriteBloc(8, 1, 0, 0, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(calls().size(), 0u);
}
