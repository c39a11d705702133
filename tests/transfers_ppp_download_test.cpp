// The part-program stepwise downloads: chunk sizes, the header rule, resends,
// the start position, aborts and failures, over the four exports.
#include <ostream>
#include <string>
#include <vector>

#include "support/ppp.hpp"
#include "zel2.h"

using namespace test;

namespace {

constexpr LinkHandle kLink = 7;
// 123 is 0x7B. It and kSecond come back as bytes 2 and 6 of the open request that the chunk test
// compares byte by byte.
constexpr uint32_t kProgram = 123;
constexpr uint32_t kSecond = 5;

// The data an abort sends as its segment, and what goes out in place of a chunk that cannot be
// read.
const Bytes kMarker = text("error in file");

// One export behind a common call shape, so that each test runs unchanged over all four. An export
// without a start position gets a lambda that drops the start argument.
struct Variant {
    const char* name;
    StatusCode (*call)(const char* path, uint32_t start, TransferMode mode, uint16_t* segment);
    std::size_t chunk;
    // The fake's operation expected for data segments. It is kept apart from the abort's because
    // PPPFileHSL2 sends its data as FAKE_SEND_LONG but its abort marker as FAKE_SEND.
    uint16_t dataOperation;
    uint16_t abortOperation;
    // False where the start argument goes nowhere. The start position test then expects the whole
    // file for every start value.
    bool startPosition;
};

const Variant kVariants[] = {
    {"PPPFile",
     [](const char* p, uint32_t, TransferMode m, uint16_t* s) {
         return DownLoadPPPFile(kLink, kProgram, kSecond, p, m, s);
     },
     122, FAKE_SEND, FAKE_SEND, false},
    {"PPPFile2",
     [](const char* p, uint32_t start, TransferMode m, uint16_t* s) {
         return DownLoadPPPFile2(kLink, kProgram, kSecond, p, start, m, s);
     },
     122, FAKE_SEND, FAKE_SEND, true},
    {"PPPFileHSL",
     [](const char* p, uint32_t, TransferMode m, uint16_t* s) {
         return DownLoadPPPFileHSL(kLink, kProgram, kSecond, p, m, s);
     },
     975, FAKE_SEND_LONG, FAKE_SEND_LONG, false},
    {"PPPFileHSL2",
     [](const char* p, uint32_t start, TransferMode m, uint16_t* s) {
         return DownLoadPPPFileHSL2(kLink, kProgram, kSecond, p, start, m, s);
     },
     975, FAKE_SEND_LONG, FAKE_SEND, true},
};

// GoogleTest finds this by its name and prints the variant's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

// The helpers hold no transfer themselves: the export under test keeps the open file, the segment
// number and a pending resend from call to call. Their order therefore matters, and a test that
// stops while ZEL_MORE stands leaves a local file open until an abort or another first call.
class PppDownload : public FakeTest, public ::testing::WithParamInterface<Variant> {
protected:
    StatusCode first(const char* path, uint16_t* segment = nullptr, uint32_t start = 0) {
        return GetParam().call(path, start, ZEL_MODE_FIRST, segment);
    }
    // The empty path is not opened: a continue call goes on with the file that the first call
    // opened.
    StatusCode next(uint16_t* segment = nullptr) { return GetParam().call("", 0, ZEL_MODE_CONTINUE, segment); }
    StatusCode abort(uint16_t* segment = nullptr) { return GetParam().call("", 0, ZEL_MODE_ABORT, segment); }
    std::size_t chunk() const { return GetParam().chunk; }

    // Runs a transfer to its end; the results of every call, in order.
    std::vector<StatusCode> runAll(const char* path, uint32_t start = 0) {
        std::vector<StatusCode> results{GetParam().call(path, start, ZEL_MODE_FIRST, nullptr)};
        while (results.back() == ZEL_MORE && results.size() < 100) results.push_back(next());
        return results;
    }
    // The data of every segment sent.
    static std::vector<Bytes> segmentData() {
        std::vector<Bytes> out;
        for (const SentSegment& s : segmentsSent()) out.push_back(s.data);
        return out;
    }
};

// A chunk shorter than the full size is the only end signal. With chunks of 122, a file of 294
// bytes gives 122, 122 and 50, while one of 122 bytes needs a further empty segment.
TEST_P(PppDownload, ChunksGoOutWholeAndAShortChunkEndsTheTransfer) {
    const std::size_t c = chunk();
    struct Row {
        std::size_t size;
        std::vector<std::size_t> lengths;  // of the segments, in order
    } const rows[] = {
        {0, {0}},                      // an empty file sends one empty segment
        {50, {50}},
        {c, {c, 0}},                   // an exact multiple ends with an empty segment
        {2 * c + 50, {c, c, 50}},      // HSL: the 2,000-byte file gives 975, 975, 50
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        fake_reset();
        const Bytes content = plainBytes(row.size);
        TempFile file(content);
        // No segment here gets the number 0xBEEF, so the value would show up in the numbers if a
        // call did not write its segment.
        uint16_t out = 0xBEEF;
        std::vector<StatusCode> results{first(file.path(), &out)};
        std::vector<uint16_t> numbers{out};
        while (results.back() == ZEL_MORE && results.size() < 10) {
            results.push_back(next(&out));
            numbers.push_back(out);
        }
        // One call sends one segment, so there are as many results as segments: ZEL_MORE for each
        // but the last, whose call also sends the close and gives 0.
        std::vector<StatusCode> expectedResults(row.lengths.size(), ZEL_MORE);
        expectedResults.back() = 0;
        EXPECT_EQ(results, expectedResults);

        const auto segments = segmentsSent();
        ASSERT_EQ(segments.size(), row.lengths.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].operation, GetParam().dataOperation);
            EXPECT_EQ(segments[i].number, i + 1);
            EXPECT_EQ(segments[i].data, slice(content, offset, row.lengths[i]));
            EXPECT_EQ(numbers[i], i + 1);  // segment out names the segment of each call
            offset += row.lengths[i];
        }
        // Program number and second open value go to the open unchanged; a
        // close ends the sequence and nothing is added after the data.
        const auto s = sends();
        EXPECT_EQ(s.front().bytes, (Bytes{0x3A, 0, 0x7B, 0, 0, 0x0C, 5, 0, 0, 0}));
        EXPECT_EQ(s.back().bytes, (Bytes{0x3C, 0}));
        // The two extra sends are the open and the close.
        EXPECT_EQ(s.size(), segments.size() + 2);
    }
}

// The rule drops the first chunk's bytes up to the carriage return behind a "%", and a line feed
// that follows it. Without a carriage return in the chunk, or with a zero byte before the "%",
// nothing is dropped.
TEST_P(PppDownload, HeaderLineIsLeftOutOfTheFirstSegmentOnly) {
    const std::size_t c = chunk();
    const Bytes tail = plainBytes(c);
    struct Row {
        const char* what;
        Bytes head;            // the file's first bytes, followed by one full chunk of plain bytes
        std::size_t dropped;   // bytes of the first chunk that segment 1 leaves out
    } const rows[] = {
        {"header line", text("%12\r\n"), 5},
        {"bytes before the %", text("N9 %12\r\n"), 8},
        {"no %", text("N9\r\n"), 0},
        {"% without a carriage return", text("%12"), 0},
        {"zero byte before the %", concat({text("N"), Bytes{0}, text("%1\r\n")}), 0},
        {"line feed as the chunk's last byte", concat({text("%"), Bytes(c - 3, 'H'), text("\r\n")}), c},
        {"carriage return as the chunk's last byte", concat({text("%"), Bytes(c - 2, 'H'), text("\r")}), c},
    };
    // Each head is padded to exactly one chunk, so the second header line starts at offset c, the
    // first byte of the second chunk, where a rule applied to each chunk would catch it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake_reset();
        // A later chunk that holds a header line goes whole.
        const Bytes content = concat({row.head, slice(tail, 0, c - row.head.size()), text("%5\r\n"), tail});
        TempFile file(content);
        // A first chunk shortened by the rule still counts as full.
        EXPECT_EQ(first(file.path()), ZEL_MORE);
        // The file holds 2c + 4 bytes, so the second chunk is full too and 4 bytes remain. The
        // transfer is still open at the end of the row.
        EXPECT_EQ(next(), ZEL_MORE);
        const auto data = segmentData();
        ASSERT_EQ(data.size(), 2u);
        // In the last two rows the header line fills the chunk, c bytes are dropped and segment 1
        // goes out empty. That empty segment must not be taken for the end of the file.
        EXPECT_EQ(data[0], slice(content, row.dropped, c - row.dropped));
        EXPECT_EQ(data[1], slice(content, c, c));
        abort();  // lets go of the file before it is removed
    }
}

TEST_P(PppDownload, RefusedSegmentIsResentWithTheSameBytesUnderTheSameNumber) {
    const std::size_t c = chunk();
    const Bytes content = concat({text("%1\r\n"), plainBytes(3 * c)});
    TempFile file(content);
    answerSegment(1, ZEL_REPEAT_SEGMENT);  // segment 1 carries the data behind the header line
    // One such call refuses one send of that segment; the send after it is accepted unless another
    // refusal was added.
    answerSegment(3, ZEL_REPEAT_SEGMENT);

    uint16_t out = 0;
    // A repeat request comes back as it is, without a phase mark, and keeps the transfer open. The
    // next continue call sends the same segment again.
    EXPECT_EQ(first(file.path(), &out), ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(next(&out), ZEL_MORE);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(next(&out), ZEL_MORE);
    EXPECT_EQ(out, 2);
    answerSegment(3, ZEL_REPEAT_SEGMENT);  // asked for twice
    EXPECT_EQ(next(&out), ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(next(&out), ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(next(&out), ZEL_MORE);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(next(&out), 0);  // the rest: the header line's 4 bytes short of a chunk
    EXPECT_EQ(out, 4);

    const auto segments = segmentsSent();
    std::vector<uint16_t> numbers;
    for (const auto& s : segments) numbers.push_back(s.number);
    // Seven calls make seven sends for four segments: a resend takes a call of its own but no new
    // number.
    EXPECT_EQ(numbers, (std::vector<uint16_t>{1, 1, 2, 3, 3, 3, 4}));
    // Segment 1 is c - 4 bytes long, 118 for a chunk of 122. Its resend must leave the header line
    // out as well, so what is repeated is the data sent, not the chunk read.
    EXPECT_EQ(segments[0].data, slice(content, 4, c - 4));
    EXPECT_EQ(segments[1].data, segments[0].data);
    EXPECT_EQ(segments[2].data, slice(content, c, c));
    EXPECT_EQ(segments[3].data, slice(content, 2 * c, c));
    EXPECT_EQ(segments[4].data, segments[3].data);
    EXPECT_EQ(segments[5].data, segments[3].data);
    // Nothing was read for the resends: the file goes on where it was.
    EXPECT_EQ(segments[6].data, slice(content, 3 * c, 4));
}

// Only a segment answered 7 leaves a resend pending.
TEST_P(PppDownload, OpenOrCloseAnswered7LeavesNoResend) {
    // Here 7 is an ordinary failure status: it gets the phase in its high byte, as in 0x3A07 for
    // the open, and ends the transfer.
    struct Row {
        const char* what;
        uint8_t code;   // the request answered 7
        bool shortFile; // the first call ends the transfer
        StatusCode result;
    } const rows[] = {
        {"open", 0x3A, false, 0x3A07},
        {"close at the end", 0x3C, true, 0x3C07},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake_reset();
        TempFile file(plainBytes(row.shortFile ? 10 : chunk() + 10));
        answerStatus(row.code, ZEL_REPEAT_SEGMENT);
        EXPECT_EQ(first(file.path()), row.result);
        // Clears the record of the first call, so that calls() stays empty only if the continue
        // call sends nothing.
        fake_reset();
        uint16_t out = 0xBEEF;
        EXPECT_EQ(next(&out), ZEL_ERR_NO_TRANSFER);
        EXPECT_EQ(out, 0xBEEF);
        EXPECT_TRUE(calls().empty());
    }

    // A resend left pending by one transfer is not sent in the next one.
    TempFile earlier(plainBytes(chunk() + 10));
    // The earlier file's segment 1 is a full chunk, so a stale resend would stand out against the
    // later file's 10 bytes.
    answerSegment(1, ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(first(earlier.path()), ZEL_REPEAT_SEGMENT);
    fake_reset();
    TempFile later(plainBytes(10, 7));
    EXPECT_EQ(first(later.path()), 0);
    EXPECT_EQ(segmentData(), std::vector<Bytes>{plainBytes(10, 7)});
}

// The close phase is in the result even for status 0, so a completed abort gives 0x3C00 and a
// caller cannot test it against 0.
TEST_P(PppDownload, AbortSendsTheMarkerAndAlwaysMarksTheClose) {
    struct Row {
        uint8_t closeStatus;
        StatusCode result;
    } const rows[] = {{0, 0x3C00}, {5, 0x3C05}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        fake_reset();
        TempFile file(plainBytes(3 * chunk()));
        uint16_t out = 0;
        EXPECT_EQ(first(file.path(), &out), ZEL_MORE);
        EXPECT_EQ(next(&out), ZEL_MORE);
        answerStatus(0x3C, row.closeStatus);
        EXPECT_EQ(abort(&out), row.result);
        EXPECT_EQ(out, 2);  // not written by the abort

        const auto segments = segmentsSent();
        ASSERT_EQ(segments.size(), 3u);
        // The marker takes the next number after the two data segments.
        EXPECT_EQ(segments[2].number, 3);
        EXPECT_EQ(segments[2].operation, GetParam().abortOperation);
        EXPECT_EQ(segments[2].data, kMarker);
        EXPECT_EQ(requestCodes().back(), 0x3C);

        // The local file is closed: there is nothing left to continue.
        fake_reset();
        EXPECT_EQ(next(), ZEL_ERR_NO_TRANSFER);
        EXPECT_TRUE(calls().empty());
    }
}

TEST_P(PppDownload, AbortWithoutTransferStillSendsMarkerAndClose) {
    // The numbering outlives a transfer. This refused call resets it, so that the marker gets
    // number 1 whatever ran before on the same export.
    EXPECT_EQ(first(nullptr), ZEL_ERR_ARGUMENT);  // leaves the numbering at 0
    EXPECT_EQ(abort(), 0x3C00);
    const auto segments = segmentsSent();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].number, 1);
    EXPECT_EQ(segments[0].data, kMarker);
    // No open goes out: an abort does not start a sequence, even when none is running.
    EXPECT_EQ(requestCodes(), (Bytes{0x3B, 0x3C}));
}

TEST_P(PppDownload, FailuresEndTheTransferWithTheirPhase) {
    const std::size_t c = chunk();
    struct Row {
        const char* what;
        void (*script)();
        // The step's code combined by OR with the phase in the high byte. A code above 0xFF mixes
        // with the phase: 0x3A00 and 0x0123 give 0x3B23, and 0x3B00 and 0x0405 give 0x3F05.
        StatusCode result;
        Bytes codes;      // requests sent
        // Written as soon as a segment is tried, even if it fails. Only a failure before that, at
        // the open, leaves it alone.
        uint16_t out;     // segment out afterwards (0xBEEF: not written)
    } const rows[] = {
        {"open refused", [] { answerStatus(0x3A, 5); }, 0x3A05, {0x3A}, 0xBEEF},
        {"open transport failure", [] { queueFailure(0x0123); }, 0x3B23, {0x3A}, 0xBEEF},
        {"segment refused", [] { answerSegment(1, 9); }, 0x3B09, {0x3A, 0x3B, 0x3C}, 1},
        {"segment echo mismatch",
         [] {
             // The reply names segment 4 where segment 1 was sent. Its status byte is 0, so the
             // number alone makes it a failure.
             const uint8_t reply[] = {0x3B, 0, 4, 0};
             fake_rule(0x3B, 1, 0, reply, sizeof reply);
         },
         0x3B19, {0x3A, 0x3B, 0x3C}, 1},
        {"segment send failure",
         [] {
             // The 0 lets the open's send through, so that the second entry meets the segment's
             // send.
             queueSendFailure(0);
             queueSendFailure(0x0405);
         },
         0x3F05, {0x3A, 0x3B, 0x3C}, 1},
        {"close refused", [] { answerStatus(0x3C, 5); }, 0x3C05, {0x3A, 0x3B, 0x3C}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake_reset();
        // Half a chunk puts the open, the only segment and the close into the first call, so each
        // row's failure shows in that one result.
        TempFile file(plainBytes(c / 2));
        row.script();
        uint16_t out = 0xBEEF;
        EXPECT_EQ(first(file.path(), &out), row.result);
        // A failed segment is still followed by a close, since the controller has a sequence open
        // by then. A failed open is not.
        EXPECT_EQ(requestCodes(), row.codes);
        EXPECT_EQ(out, row.out);
        fake_reset();
        EXPECT_EQ(next(), ZEL_ERR_NO_TRANSFER);
        EXPECT_TRUE(calls().empty());
    }
}

// The local file is opened before the controller is asked to open its sequence, so a bad path
// leaves nothing to undo there. A null path has its own code, apart from a file that cannot be
// opened.
TEST_P(PppDownload, LocalFileThatCannotBeOpenedSendsNothing) {
    const std::string missing = (transfers::folder() / "no such file").string();
    for (const char* path : {missing.c_str(), static_cast<const char*>(nullptr)}) {
        uint16_t out = 0xBEEF;
        EXPECT_EQ(first(path, &out), path != nullptr ? ZEL_ERR_LOCAL_FILE : ZEL_ERR_ARGUMENT);
        EXPECT_EQ(out, 0xBEEF);
        EXPECT_TRUE(calls().empty());
    }
}

// A result of 0 has already closed the file and the sequence, so one more continue call is an
// error and not a second end.
TEST_P(PppDownload, ContinueWithoutTransferSendsNothing) {
    TempFile file(plainBytes(10));
    EXPECT_EQ(first(file.path()), 0);
    fake_reset();
    uint16_t out = 0xBEEF;
    EXPECT_EQ(next(&out), ZEL_ERR_NO_TRANSFER);
    EXPECT_EQ(out, 0xBEEF);
    EXPECT_TRUE(calls().empty());
}

// Even ZEL_MODE_CLOSE and the unknown mode 9 run a whole transfer when given a path.
TEST_P(PppDownload, EveryModeButContinueAndAbortStartsATransfer) {
    for (TransferMode mode : {TransferMode{ZEL_MODE_FIRST}, TransferMode{ZEL_MODE_OPEN},
                              TransferMode{ZEL_MODE_CLOSE}, TransferMode{9}}) {
        SCOPED_TRACE(mode);
        fake_reset();
        TempFile file(plainBytes(10));
        EXPECT_EQ(GetParam().call(file.path(), 0, mode, nullptr), 0);
        EXPECT_EQ(requestCodes(), (Bytes{0x3A, 0x3B, 0x3C}));
    }
}

TEST_P(PppDownload, StartPositionCountsFromOne) {
    const Bytes content = plainBytes(20);
    TempFile file(content);
    struct Row {
        uint32_t start;
        std::size_t from;  // first byte sent, counting from 0
    } const rows[] = {{0, 0}, {1, 0}, {5, 4}, {20, 19}, {21, 20}, {1000, 20}};
    // 0 and 1 both mean the first byte, and 5 skips four. A start past the end, such as 21 for
    // these 20 bytes, is no error: one empty segment goes out.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        fake_reset();
        EXPECT_EQ(first(file.path(), nullptr, row.start), 0);
        const std::size_t from = GetParam().startPosition ? row.from : 0;
        EXPECT_EQ(segmentData(), std::vector<Bytes>{slice(content, from, content.size() - from)});
    }
    // The header rule takes the first chunk read behind the skipped bytes.
    if (!GetParam().startPosition) return;
    fake_reset();
    // Start 5 skips the four bytes of the first line, so the chunk begins at the "%". The rule
    // drops the next four bytes and leaves "AB".
    TempFile headed(text("N9\r\n%1\r\nAB"));
    EXPECT_EQ(first(headed.path(), nullptr, 5), 0);
    EXPECT_EQ(segmentData(), std::vector<Bytes>{text("AB")});
}

#if !defined(_WIN32)
// On POSIX systems a folder can be opened for reading but its reads fail, which gives an open file
// without a readable chunk. The marker then counts as a short last chunk, so the result is 0.
TEST_P(PppDownload, ChunkThatCannotBeReadGoesAsTheMarker) {
    TempFolder folder;
    uint16_t out = 0;
    EXPECT_EQ(first(folder.path(), &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(segmentData(), std::vector<Bytes>{kMarker});
    EXPECT_EQ(requestCodes(), (Bytes{0x3A, 0x3B, 0x3C}));
}

TEST_P(PppDownload, FirstCallDuringATransferClosesTheEarlierFile) {
    TempFile file(plainBytes(3 * chunk()));
    EXPECT_EQ(first(file.path()), ZEL_MORE);
    // Counted with one file open. The same count after the second first call shows that one file
    // was closed for the one opened.
    const int held = openDescriptors();
    EXPECT_EQ(first(file.path()), ZEL_MORE);
    EXPECT_EQ(openDescriptors(), held);
    // The earlier sequence gets no close request.
    EXPECT_EQ(requestCodes(), (Bytes{0x3A, 0x3B, 0x3A, 0x3B}));
    abort();
}
#endif

// The variant's name becomes the test name's suffix, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Exports, PppDownload, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a parameter, because these tests name their exports directly and mix several in one run.
class PppDownloadStates : public FakeTest {};

TEST_F(PppDownloadStates, EachExportKeepsItsOwnTransfer) {
    const Bytes shortContent = plainBytes(200, 1);
    const Bytes longContent = plainBytes(1000, 2);
    TempFile shortFile(shortContent), longFile(longContent);
    EXPECT_EQ(DownLoadPPPFile(kLink, 1, 0, shortFile.path(), ZEL_MODE_FIRST, nullptr), ZEL_MORE);
    EXPECT_EQ(DownLoadPPPFileHSL(kLink, 2, 0, longFile.path(), ZEL_MODE_FIRST, nullptr), ZEL_MORE);
    // An abort on a third export, which has no transfer of its own, must leave the other two
    // running.
    EXPECT_EQ(DownLoadPPPFile2(kLink, 3, 0, longFile.path(), 0, ZEL_MODE_ABORT, nullptr), 0x3C00);
    fake_reset();
    uint16_t out = 0;
    // Program 0 and a null path do no harm here: the transfer goes on from what this export kept.
    // The 200 bytes leave 78 after the first 122, and the 1,000 leave 25 after 975.
    EXPECT_EQ(DownLoadPPPFile(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &out), 0);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(DownLoadPPPFileHSL(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &out), 0);
    EXPECT_EQ(out, 2);
    const auto segments = segmentsSent();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].data, slice(shortContent, 122, 78));
    EXPECT_EQ(segments[1].data, slice(longContent, 975, 25));
}

TEST_F(PppDownloadStates, SegmentPastTheLastNumberIsRefused) {
    // Full chunks for all 65,535 numbers that 16 bits can hold from 1 on. The file still needs an
    // empty last segment, which would be number 65,536.
    TempFile file(plainBytes(65535u * 122u));
    // Recording is off for the long run and comes back on before the call under test, so
    // requestCodes() shows that call's requests alone.
    fake_record(0);
    StatusCode rc = DownLoadPPPFile(kLink, 1, 0, file.path(), ZEL_MODE_FIRST, nullptr);
    uint16_t out = 0;
    // The first call sent segment 1, and these 65,534 calls bring the number to 65,535.
    for (unsigned i = 1; i < 65535u && rc == ZEL_MORE; ++i) rc = DownLoadPPPFile(kLink, 0, 0, nullptr, 1, &out);
    EXPECT_EQ(rc, ZEL_MORE);
    EXPECT_EQ(out, 65535);
    fake_record(1);
    // Segment 65,536 is not sent: the clean-up of a failed segment instead.
    EXPECT_EQ(DownLoadPPPFile(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &out), ZEL_ERR_TOO_MANY_SEGMENTS);
    EXPECT_EQ(out, 65535);
    EXPECT_EQ(requestCodes(), Bytes{0x3C});
    EXPECT_EQ(DownLoadPPPFile(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &out), ZEL_ERR_NO_TRANSFER);
    // Nor can an abort number its marker: neither the marker nor the close
    // goes out, since a close without the marker would commit the program.
    fake_reset();
    // The number stays at 65,535 although the transfer has ended, so the abort is refused too.
    EXPECT_EQ(DownLoadPPPFile(kLink, 0, 0, nullptr, ZEL_MODE_ABORT, &out), ZEL_ERR_TOO_MANY_SEGMENTS);
    EXPECT_TRUE(requestCodes().empty());
}

}  // namespace
