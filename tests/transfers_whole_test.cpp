// The whole-file transfers: chunking, the line feed rule, what is sent at the
// end and after each failure, and errors of the local file.
#include <ostream>
#include <string>
#include <vector>

#include "support/transfers.hpp"
#include "zel2.h"

using namespace test;
using namespace test::transfers;

namespace {

constexpr LinkHandle kLink = 3;
constexpr uint32_t kProgram = 123;

struct DownloadExport {
    const char* name;
    StatusCode (*call)(const char* path);
    Bytes openRequestStart;  // the open request's first bytes
    bool lineFeedRule;
};

void PrintTo(const DownloadExport& e, std::ostream* os) { *os << e.name; }

const DownloadExport kDownloads[] = {
    {"DownLoadFile",
     [](const char* path) { return DownLoadFile(kLink, kProgram, path); },
     {kOpenDownload, 0, 0x7B, 0, 0, 0x12, 0, 0, 0, 0},
     true},
    {"DownLoadGenFile",
     [](const char* path) { return DownLoadGenFile(kLink, 0x12, 1, 7, "AB", path); },
     {kOpenDownload, 0, 7, 0, 1, 0x12, 0, 0, 0, 0, 1, 2, 'A', 'B', 0},
     false},
};

class WholeDownload : public TransferTest, public ::testing::WithParamInterface<DownloadExport> {
protected:
    StatusCode run(const char* path) { return GetParam().call(path); }
};

std::string exportName(const ::testing::TestParamInfo<DownloadExport>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, WholeDownload, ::testing::ValuesIn(kDownloads), exportName);

TEST_P(WholeDownload, SendsTheFileIn122ByteSegmentsAndEndsWithTheLineFeedRule) {
    struct {
        std::size_t size;
        bool endsWithLineFeed;
        std::vector<std::size_t> segments;  // data lengths, numbered from 1
        bool lineFeedSegment;               // where the line feed rule applies
    } const rows[] = {
        {0, false, {0}, true},
        {1, true, {1}, false},
        {100, false, {100}, true},
        {121, true, {121}, false},
        {122, true, {122, 0}, true},
        {122, false, {122, 0}, true},
        {123, true, {122, 1}, false},
        {200, true, {122, 78}, false},
        {200, false, {122, 78}, true},
        {244, true, {122, 122, 0}, true},
        {245, false, {122, 122, 1}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + (row.endsWithLineFeed ? " bytes ending in a line feed" : " bytes"));
        fake_reset();
        Bytes content = plain(row.size);
        if (row.endsWithLineFeed) content.back() = '\n';
        const TempPath file(content);
        EXPECT_EQ(run(file.c_str()), 0);

        std::vector<Segment> expected;
        std::size_t at = 0;
        for (const std::size_t n : row.segments) {
            expected.push_back({static_cast<uint16_t>(expected.size() + 1), slice(content, at, n)});
            at += n;
        }
        if (GetParam().lineFeedRule && row.lineFeedSegment)
            expected.push_back({static_cast<uint16_t>(expected.size() + 1), {0x0A}});
        EXPECT_EQ(segmentsSent(), expected);

        Bytes codes = {kOpenDownload};
        codes.insert(codes.end(), expected.size(), kSegment);
        codes.push_back(kCloseDownload);
        EXPECT_EQ(requestCodes(), codes);
        const Bytes open = sends().at(0).bytes;
        EXPECT_EQ(slice(open, 0, GetParam().openRequestStart.size()), GetParam().openRequestStart);
    }
}

TEST_P(WholeDownload, HeaderLineGoesOutLikeEveryOtherByte) {
    const Bytes content = concat({text("%12\r\n"), plain(20), text("\n")});
    const TempPath file(content);
    EXPECT_EQ(run(file.c_str()), 0);
    ASSERT_EQ(segmentsSent().size(), 1u);
    EXPECT_EQ(segmentsSent()[0].data, content);
}

TEST_P(WholeDownload, EachFailingStepIsMarkedAndClosedAsItsTableSays) {
    struct {
        const char* name;
        void (*script)();
        StatusCode result;
        Bytes codes;  // requests sent
    } const rows[] = {
        {"open refused", [] { answerStatus(kOpenDownload, 2); }, 0x3A02, {kOpenDownload}},
        {"open transport failure", [] { failRequest(kOpenDownload, 0x0405); }, 0x3E05, {kOpenDownload}},
        {"segment 2 refused, the close's result dropped",
         [] {
             answerSegment(2, 9);
             answerStatus(kCloseDownload, 4);
         },
         0x3B09,
         {kOpenDownload, kSegment, kSegment, kCloseDownload}},
        {"segment 1 asked for again",
         [] { answerSegment(1, ZEL_REPEAT_SEGMENT); },
         0x3B07,
         {kOpenDownload, kSegment, kCloseDownload}},
        {"segment 2 echoes another number",
         [] {
             const uint8_t reply[] = {kSegment, 0, 5, 0};
             fake_rule(kSegment, 2, 0, reply, sizeof reply);
         },
         0x3B19,
         {kOpenDownload, kSegment, kSegment, kCloseDownload}},
        {"segment send fails",
         [] {
             queueSendFailure(0);
             queueSendFailure(0x0405);
         },
         0x3F05,
         {kOpenDownload, kSegment, kCloseDownload}},
        {"close refused",
         [] { answerStatus(kCloseDownload, 4); },
         0x3C04,
         {kOpenDownload, kSegment, kSegment, kCloseDownload}},
    };
    const TempPath file(concat({plain(199), text("\n")}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_reset();
        row.script();
        EXPECT_EQ(run(file.c_str()), row.result);
        EXPECT_EQ(requestCodes(), row.codes);
    }
}

TEST_P(WholeDownload, LocalFileThatCannotBeOpenedSendsNothing) {
    const TempPath missing;
    EXPECT_EQ(run(missing.c_str()), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(run(nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
}

#if !defined(_WIN32)
// A folder opens for reading on Linux, and every read from it fails.
TEST_P(WholeDownload, ReadErrorEndsTheDownloadWithTheCloseRequest) {
    const TempPath folder;
    folder.makeFolder();
    answerStatus(kCloseDownload, 4);
    EXPECT_EQ(run(folder.c_str()), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenDownload, kCloseDownload}));
}
#endif

class WholeDownloadFile : public TransferTest {};

TEST_F(WholeDownloadFile, LineFeedSegmentResultIsDropped) {
    const TempPath file(plain(10));
    answerSegment(2, 9);
    EXPECT_EQ(DownLoadFile(kLink, kProgram, file.c_str()), 0);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenDownload, kSegment, kSegment, kCloseDownload}));
}

// A full segment 65,535 needs a segment 65,536 behind it; so does a line feed
// segment behind a short segment 65,535, which is not sent: the close is.
TEST_P(WholeDownload, SegmentNumbersDoNotWrap) {
    const std::size_t full = std::size_t{65535} * 122;
    for (const std::size_t size : {full, full - 100}) {
        SCOPED_TRACE(size);
        fake_reset();
        const TempPath file(plain(size));
        const bool fits = size < full && !GetParam().lineFeedRule;
        EXPECT_EQ(run(file.c_str()), fits ? 0 : ZEL_ERR_TOO_MANY_SEGMENTS);
        const auto sent = sends();
        ASSERT_EQ(sent.size(), 65537u);
        EXPECT_EQ(word(sent[65535].bytes, 2), 65535);
        EXPECT_EQ(sent.back().bytes, (Bytes{kCloseDownload, 0}));
    }
}

// ---- Uploads ---------------------------------------------------------------

struct UploadExport {
    const char* name;
    StatusCode (*call)(const char* path);
    Bytes openRequestStart;
    bool closes;      // after a failed open and after the last segment
    bool readsBlock;  // the program's first block, before the local file and the open
};

void PrintTo(const UploadExport& e, std::ostream* os) { *os << e.name; }

const UploadExport kUploads[] = {
    {"UpLoadFile",
     [](const char* path) { return UpLoadFile(kLink, kProgram, path); },
     {kOpenUpload, 0, 0x7B, 0, 0, 0x12, 0, 0, 0, 0},
     false,
     false},
    {"UpLoadFileNumber",
     [](const char* path) { return UpLoadFileNumber(kLink, kProgram, path); },
     {kOpenUpload, 0, 0x7B, 0, 0, 0x12, 0, 0, 0, 0},
     false,
     true},
    {"UpLoadGenFile",
     [](const char* path) { return UpLoadGenFile(kLink, 0x12, 1, 7, nullptr, path); },
     {kOpenUpload, 0, 7, 0, 1, 0x12, 0, 0, 0, 0, 0, 0},
     true,
     false},
};

// UpLoadFileNumber's block is answered with an empty text here, so that every
// export leaves the same local file.
class WholeUpload : public TransferTest, public ::testing::WithParamInterface<UploadExport> {
protected:
    StatusCode run(const char* path) { return GetParam().call(path); }
    void script(const std::vector<UploadReply>& replies, uint8_t openStatus = 0) {
        scriptUpload(replies, openStatus);
        if (GetParam().readsBlock) answerBlock({});
    }
    // The requests of the upload sequence, behind the block read where there is one.
    Bytes sequence(const Bytes& codes) const { return GetParam().readsBlock ? concat({{kService}, codes}) : codes; }
    Bytes closing() const { return GetParam().closes ? Bytes{kCloseUpload} : Bytes{}; }
};

std::string uploadName(const ::testing::TestParamInfo<UploadExport>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, WholeUpload, ::testing::ValuesIn(kUploads), uploadName);

TEST_P(WholeUpload, WritesTheSegmentsAskedForInTurn) {
    const Bytes a = plain(122), b = plain(40, 3), c = plain(7, 5);
    script(numberedReplies({a, b, c}));
    answerStatus(kCloseUpload, 4);  // dropped
    const TempPath file(text("older and longer content than the upload"));
    EXPECT_EQ(run(file.c_str()), 0);
    EXPECT_EQ(file.read(), concat({a, b, c}));
    EXPECT_EQ(segmentsAskedFor(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(requestCodes(),
              sequence(concat({{kOpenUpload, kUploadSegment, kUploadSegment, kUploadSegment}, closing()})));
    const Bytes open = sends().at(GetParam().readsBlock ? 1 : 0).bytes;
    EXPECT_EQ(slice(open, 0, GetParam().openRequestStart.size()), GetParam().openRequestStart);
}

// A segment reply that cannot say which segment it carries, or that names
// another one, ends the upload: nothing of it reaches the local file, and the
// sequence gets the close request of a failed segment.
TEST_P(WholeUpload, SegmentReplyThatCannotBePlacedEndsTheUpload) {
    const Bytes a = plain(122);
    struct {
        const char* name;
        Bytes reply;  // to the request for segment 2
        StatusCode result;
        Bytes file;
    } const rows[] = {
        {"empty reply", {}, ZEL_ERR_REPLY, a},
        {"reply code only", {kUploadSegment}, ZEL_ERR_REPLY, a},
        {"byte count cut short", {kUploadSegment, 0, 2, 0, 0}, ZEL_ERR_REPLY, a},
        {"last segment cut short", {kUploadSegment, ZEL_LAST_SEGMENT, 2, 0}, ZEL_ERR_REPLY, a},
        {"the next segment echoed", concat({{kUploadSegment, 0, 3, 0, 4, 0}, text("abcd")}), ZEL_ERR_REPLY, a},
        {"the same segment again", concat({{kUploadSegment, 0, 1, 0, 4, 0}, text("abcd")}), ZEL_ERR_REPLY, a},
        {"last segment numbered 0", concat({{kUploadSegment, ZEL_LAST_SEGMENT, 0, 0, 4, 0}, text("abcd")}),
         ZEL_ERR_REPLY, a},
        {"byte count beyond the bytes received", concat({{kUploadSegment, 0, 2, 0, 9, 0}, text("abcd")}),
         ZEL_ERR_REPLY, a},
        // A refusal carries no data to place: its status is the result.
        {"refusal cut short", {kUploadSegment, 9}, 0x3E09, a},
        // Six bytes hold all a segment needs.
        {"an empty last segment", {kUploadSegment, ZEL_LAST_SEGMENT, 2, 0, 0, 0}, 0, a},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_reset();
        script({{1, 0, 1, a}});
        fake_rule(kUploadSegment, 2, 0, row.reply.data(), static_cast<uint16_t>(row.reply.size()));
        const TempPath file;
        EXPECT_EQ(run(file.c_str()), row.result);
        EXPECT_EQ(file.read(), row.file);
        const bool failed = row.result != 0;
        EXPECT_EQ(requestCodes(), sequence(concat({{kOpenUpload, kUploadSegment, kUploadSegment},
                                                   failed ? Bytes{kCloseUpload} : closing()})));
    }
}

TEST_P(WholeUpload, EmptyLastSegmentLeavesAnEmptyFile) {
    script({{1, ZEL_LAST_SEGMENT, 1, {}}});
    const TempPath file;
    EXPECT_EQ(run(file.c_str()), 0);
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.read().empty());
}

TEST_P(WholeUpload, FailedOpenIsMarked) {
    script({}, 2);
    const TempPath file;
    EXPECT_EQ(run(file.c_str()), 0x3D02);
    EXPECT_EQ(requestCodes(), sequence(concat({{kOpenUpload}, closing()})));
    // Only UpLoadFileNumber creates its local file before the open.
    EXPECT_EQ(file.exists(), GetParam().readsBlock);
}

TEST_P(WholeUpload, RefusedSegmentKeepsTheDataBeforeItAndClosesTheSequence) {
    const Bytes a = plain(122);
    script({{1, 0, 1, a}, {2, 9, 2, plain(10)}});
    answerStatus(kCloseUpload, 4);  // dropped
    const TempPath file;
    EXPECT_EQ(run(file.c_str()), 0x3E09);
    EXPECT_EQ(file.read(), a);
    EXPECT_EQ(requestCodes(), sequence({kOpenUpload, kUploadSegment, kUploadSegment, kCloseUpload}));

    fake_reset();
    script({});
    failRequest(kUploadSegment, 0x0123);
    EXPECT_EQ(run(file.c_str()), 0x3F23);
    EXPECT_EQ(requestCodes(), sequence({kOpenUpload, kUploadSegment, kCloseUpload}));
}

class WholeUploadGenFile : public TransferTest {};

// A name too long for the open is refused before anything goes out, so there
// is no sequence to close either.
TEST_F(WholeUploadGenFile, NameTooLongForTheOpenSendsNothing) {
    const std::string name(116, 'N');
    const TempPath file;
    EXPECT_EQ(UpLoadGenFile(kLink, 0x12, 1, 7, name.c_str(), file.c_str()), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(file.exists());
}

// The uploads that open first leave the sequence open; UpLoadFileNumber opens nothing.
TEST_P(WholeUpload, LocalFileThatCannotBeCreatedEndsTheCallWithoutAClose) {
    const Bytes expected = GetParam().readsBlock ? Bytes{kService} : Bytes{kOpenUpload};
    const TempPath folder;  // never created
    const std::string inMissingFolder = std::string(folder.c_str()) + "/program.txt";
    script({{1, ZEL_LAST_SEGMENT, 1, plain(5)}});
    EXPECT_EQ(run(inMissingFolder.c_str()), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(requestCodes(), expected);
}

// 65,535 segments go through; a file that needs one more ends with the
// clean-up of a failed segment on the request that would ask for it.
TEST_P(WholeUpload, SegmentNumbersDoNotWrap) {
    const std::size_t full = std::size_t{65535} * 122;
    for (const std::size_t size : {full, full + 1}) {
        SCOPED_TRACE(size);
        fake_reset();
        if (GetParam().readsBlock) answerBlock({});
        const Bytes content = plain(size);
        fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
        fake_record(0);
        const TempPath file;
        const bool fits = size == full;
        EXPECT_EQ(run(file.c_str()), fits ? 0 : ZEL_ERR_TOO_MANY_SEGMENTS);
        EXPECT_TRUE(file.read() == slice(content, 0, full));
        // The block read, the open, 65,535 segments, and the close where one is due.
        const uint32_t closes = fits ? (GetParam().closes ? 1 : 0) : 1;
        EXPECT_EQ(fake_exchange_count(), (GetParam().readsBlock ? 1u : 0u) + 1u + 65535u + closes);
    }
}

#if !defined(_WIN32)
// Writes to /dev/full fail when the stream flushes: at the final close for a
// short file, at a write for a long one.
TEST_P(WholeUpload, WriteErrorEndsTheUploadWithTheCloseRequest) {
    script(numberedReplies({plain(10)}));
    EXPECT_EQ(run("/dev/full"), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(requestCodes(), sequence({kOpenUpload, kUploadSegment, kCloseUpload}));

    fake_reset();
    const std::vector<Bytes> parts(200, plain(122));
    script(numberedReplies(parts));
    EXPECT_EQ(run("/dev/full"), ZEL_ERR_LOCAL_FILE);
    const auto asked = segmentsAskedFor();
    EXPECT_LT(asked.size(), parts.size());
    Bytes codes = {kOpenUpload};
    codes.insert(codes.end(), asked.size(), kUploadSegment);
    codes.push_back(kCloseUpload);
    EXPECT_EQ(requestCodes(), sequence(codes));
}
#endif

// ---- UpLoadFileNumber's header line -------------------------------------------

class UpLoadFileNumberTest : public TransferTest {};

TEST_F(UpLoadFileNumberTest, FirstBlockBecomesTheFirstLineWithALineEndForItsLastCharacter) {
    struct {
        const char* name;
        Bytes block;
        Bytes line;
    } const rows[] = {
        {"five characters", text("%1234"), text("%123\r\n")},
        {"one character", text("X"), text("\r\n")},
        {"empty", {}, {}},
        {"a zero byte ends the text", concat({text("AB"), Bytes{0}, text("CD")}), text("A\r\n")},
        {"the longest text", plain(120), concat({plain(119), text("\r\n")})},
    };
    const Bytes data = plain(30, 7);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_reset();
        scriptUpload(numberedReplies({data}));
        answerBlock(row.block);
        const TempPath file;
        EXPECT_EQ(UpLoadFileNumber(kLink, kProgram, file.c_str()), 0);
        EXPECT_EQ(file.read(), concat({row.line, data}));
    }
    // The first block of the program: address words 0 and 0.
    EXPECT_EQ(sends().at(0).bytes, (Bytes{kService, 0x50, 0x7B, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(UpLoadFileNumberTest, FailedBlockReadIsMarkedAndEndsTheCall) {
    failRequest(kService, 0x0123);
    const TempPath file;
    EXPECT_EQ(UpLoadFileNumber(kLink, kProgram, file.c_str()), 0x0523);
    EXPECT_EQ(requestCodes(), (Bytes{kService}));
    EXPECT_FALSE(file.exists());
}

TEST_F(UpLoadFileNumberTest, FailedOpenKeepsTheHeaderLineInTheClosedFile) {
    scriptUpload({}, 2);
    answerBlock(text("%77"));
    const TempPath file;
    EXPECT_EQ(UpLoadFileNumber(kLink, kProgram, file.c_str()), 0x3D02);
    EXPECT_EQ(file.read(), text("%7\r\n"));
}

}  // namespace
