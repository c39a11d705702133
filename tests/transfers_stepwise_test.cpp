// The stepwise transfers: one segment per call, the mode dispatch and the
// state between calls, the header rule, the time-out routing, and what each
// failure closes.
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/transfers.hpp"
#include "zel2.h"

using namespace test;
using namespace test::transfers;

namespace {

// Drives six stepwise transfer exports against a fake transport that records sends and receives,
// checking the results, the segment numbers written back and the request codes sent. A table wraps
// each export as a function of path, mode and segment pointer, so the same tests cover uploads and
// downloads. A test scripts replies or writes a local file, calls with a starting mode, continues
// while the answer is ZEL_MORE, and then reads the record. Transfer state lives inside the exports
// and outlasts a test, so the fixture aborts it first; fake_reset clears record and script between
// the cases of one test.
constexpr LinkHandle kLink = 4;
constexpr uint32_t kProgram = 123;
// Four different bytes, so a truncated or byte-swapped value fails the comparison in
// expectTimeOutOnlyFor.
constexpr TimeOutValue kTimeOut = 0x01020304;
// Preset for segment out. It differs from the numbers the tests expect (1, 2, 3 and 65,535), so
// finding it afterwards shows that the export wrote nothing.
constexpr uint16_t kUntouched = 0xBEEF;

using Stepwise = StatusCode (*)(const char* path, TransferMode mode, uint16_t* segment);

// One export seen through the common signature, with the traits in which the exports differ. The
// tests derive their expectations from these fields rather than from the export's name.
struct StepwiseExport {
    const char* name;
    Stepwise call;
    // Decides the role of the local file: an upload writes it from scripted replies, a download
    // reads it.
    bool upload;
    uint8_t closeCode;
    uint16_t closeOperation;  // the send that carries every close request
    // Differs from closeOperation for the two time-out exports, in opposite ways: the upload times
    // its open request, the download its close request.
    uint16_t openOperation;
};

// The lambdas fix link, program or generic address, and time-out. They must capture nothing, since
// only then do they convert to the plain function pointer in Stepwise. SetUp and the EveryStepwise
// suite both loop over this table, so a row added here is aborted before each test and run through
// the whole suite.
const StepwiseExport kExports[] = {
    {"UpLoadFileAsyn",
     [](const char* p, TransferMode m, uint16_t* s) { return UpLoadFileAsyn(kLink, kProgram, p, m, s); }, true,
     kCloseUpload, FAKE_SEND, FAKE_SEND},
    {"UpLoadGenFileAsyn",
     [](const char* p, TransferMode m, uint16_t* s) { return UpLoadGenFileAsyn(kLink, 1, 2, 3, "N", p, m, s); }, true,
     kCloseUpload, FAKE_SEND, FAKE_SEND},
    {"UpLoadGenFileAsynTimeOut",
     [](const char* p, TransferMode m, uint16_t* s) {
         return UpLoadGenFileAsynTimeOut(kLink, 1, 2, 3, "N", p, m, s, kTimeOut);
     },
     true, kCloseUpload, FAKE_SEND, FAKE_SEND_TIMEOUT},
    {"DownLoadFileAsyn",
     [](const char* p, TransferMode m, uint16_t* s) { return DownLoadFileAsyn(kLink, kProgram, p, m, s); }, false,
     kCloseDownload, FAKE_SEND, FAKE_SEND},
    {"DownLoadGenFileAsyn",
     [](const char* p, TransferMode m, uint16_t* s) { return DownLoadGenFileAsyn(kLink, 1, 2, 3, "N", p, m, s); },
     false, kCloseDownload, FAKE_SEND, FAKE_SEND},
    {"DownLoadGenFileAsynTimeOut",
     [](const char* p, TransferMode m, uint16_t* s) {
         return DownLoadGenFileAsynTimeOut(kLink, 1, 2, 3, "N", p, m, s, kTimeOut);
     },
     false, kCloseDownload, FAKE_SEND_TIMEOUT, FAKE_SEND},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const StepwiseExport& e, std::ostream* os) { *os << e.name; }

// Throws on an unknown name, so a misspelt row fails its test at once instead of running some
// other export. The reference stays valid because the table is static.
const StepwiseExport& named(const std::string& name) {
    for (const StepwiseExport& e : kExports)
        if (name == e.name) return e;
    throw std::logic_error("no export " + name);
}

// The states live for the whole process: every test starts with all six idle.
class StepwiseTest : public TransferTest {
protected:
    void SetUp() override {
        // The aborts come before the base SetUp because each sends a close request even when idle,
        // and tests such as ContinueWithoutATransferSendsNothing expect an empty record when they
        // begin.
        for (const StepwiseExport& e : kExports) e.call(nullptr, ZEL_MODE_ABORT, nullptr);
        TransferTest::SetUp();
    }
};

// Calls the export with mode first, then continue for as long as it answers
// ZEL_MORE; collects every result and what segment out held after each call.
struct Calls {
    // Parallel to segmentOut: entry i of both belongs to call i, and the last entry is the call
    // that ended the transfer, by success or by error.
    std::vector<StatusCode> results;
    std::vector<uint16_t> segmentOut;
};

Calls runToEnd(Stepwise call, const char* path) {
    Calls run;
    // Set once, not before each call, so a call that writes nothing repeats the previous number. A
    // three-segment download therefore gives 1, 2, 2, and a transfer that fails in its first call
    // gives kUntouched.
    uint16_t out = kUntouched;
    TransferMode mode = ZEL_MODE_FIRST;
    // The bound keeps an export that answers ZEL_MORE forever from hanging the test; the result
    // list then ends in ZEL_MORE and the comparison fails.
    for (int calls = 0; calls < 1000; ++calls) {
        run.results.push_back(call(path, mode, &out));
        run.segmentOut.push_back(out);
        if (run.results.back() != ZEL_MORE) break;
        mode = ZEL_MODE_CONTINUE;
    }
    return run;
}

// The sends of requests with this code and the receives of their replies go
// over the time-out operations with the host's value; every other exchange
// over the plain ones.
void expectTimeOutOnlyFor(uint8_t code) {
    // Holds the code of the latest send, so that the receives after it are judged by the request
    // they answer. This relies on each exchange finishing before the next send.
    uint8_t request = 0;
    for (const Call& c : calls()) {
        if (c.isSend()) request = c.bytes.empty() ? 0 : c.bytes[0];
        const bool timed = c.operation == FAKE_SEND_TIMEOUT || c.operation == FAKE_RECEIVE_TIMEOUT;
        // Compares both ways: a timed operation for another request fails, and so does a plain
        // operation for this one.
        EXPECT_EQ(timed, request == code) << "operation " << c.operation << " for request " << int(request);
        if (timed) {
            EXPECT_EQ(c.timeout, kTimeOut);
        }
    }
}

// ---- Every export -----------------------------------------------------------

class EveryStepwise : public StepwiseTest, public ::testing::WithParamInterface<StepwiseExport> {
protected:
    StatusCode call(TransferMode mode, uint16_t* segment = nullptr) { return GetParam().call(path(), mode, segment); }
    // A transfer of three segments: a local file of 300 bytes to send, or a
    // program of three segments to fetch.
    void prepare() {
        // The 300 bytes split into 122, 122 and 56. Uploads get the same sizes as scripted
        // replies, so both directions end in their third call.
        if (GetParam().upload) {
            scriptUpload(numberedReplies({plain(122), plain(122, 1), plain(56, 2)}));
        } else if (!local_.exists()) {
            // Written only once per test: FirstCallDuringATransferStartsAfresh prepares again
            // while a download from this file is still in progress.
            local_.write(plain(300));
        }
    }
    const char* path() const { return local_.c_str(); }
    uint8_t openCode() const { return GetParam().upload ? kOpenUpload : kOpenDownload; }
    uint8_t segmentCode() const { return GetParam().upload ? kUploadSegment : kSegment; }

    // Target of an upload, source of a download. Each test has its own fixture object and
    // therefore its own file.
    TempPath local_;
};

// GoogleTest accepts only letters, digits and underscores here and needs unique names, which the
// export names satisfy.
std::string exportName(const ::testing::TestParamInfo<StepwiseExport>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, EveryStepwise, ::testing::ValuesIn(kExports), exportName);

TEST_P(EveryStepwise, ContinueWithoutATransferSendsNothing) {
    uint16_t out = kUntouched;
    // Relies on the aborts in SetUp; a transfer left over from an earlier test would be continued
    // here instead.
    EXPECT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_ERR_NO_TRANSFER);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(out, kUntouched);

    // Nor after a transfer has ended.
    prepare();
    const Calls run = runToEnd(GetParam().call, path());
    ASSERT_EQ(run.results.back(), 0);
    // Empties the record of the finished transfer, so that the check below sees the continue call
    // alone.
    fake_reset();
    EXPECT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_ERR_NO_TRANSFER);
    EXPECT_TRUE(calls().empty());
}

TEST_P(EveryStepwise, MovesOneSegmentPerCall) {
    prepare();
    const Calls run = runToEnd(GetParam().call, path());
    // The third call of DownLoadFileAsyn sends two segments, the 56 bytes and then a lone line
    // feed, because the content does not end in one. The number of calls stays three all the same.
    EXPECT_EQ(run.results, (std::vector<StatusCode>{ZEL_MORE, ZEL_MORE, 0}));
    // Uploads write the number received at the end too; downloads do not.
    EXPECT_EQ(run.segmentOut, (std::vector<uint16_t>{1, 2, static_cast<uint16_t>(GetParam().upload ? 3 : 2)}));
    EXPECT_EQ(requestCodes().at(0), openCode());
    EXPECT_EQ(sends().at(0).operation, GetParam().openOperation);
}

// The close status comes back as it is, 4 here, whereas a refused close at the regular end of a
// download is reported as 0x3C04.
TEST_P(EveryStepwise, AbortClosesAndReturnsTheCloseResultUnmarked) {
    // With no transfer in progress the close request still goes out.
    answerStatus(GetParam().closeCode, 4);
    uint16_t out = kUntouched;
    EXPECT_EQ(call(ZEL_MODE_ABORT, &out), 4);
    EXPECT_EQ(requestCodes(), (Bytes{GetParam().closeCode}));
    EXPECT_EQ(sends().at(0).operation, GetParam().closeOperation);

    fake_reset();
    prepare();
    ASSERT_EQ(call(ZEL_MODE_FIRST, &out), ZEL_MORE);
    ASSERT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_MORE);
    EXPECT_EQ(call(ZEL_MODE_ABORT, &out), 0);
    // Still the number from the continue call: the abort does not write to segment out.
    EXPECT_EQ(out, 2);
    EXPECT_EQ(requestCodes(), (Bytes{openCode(), segmentCode(), segmentCode(), GetParam().closeCode}));
    EXPECT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_ERR_NO_TRANSFER);
}

// Even ZEL_MODE_CLOSE and the undefined value 999 begin a transfer, so a caller's wrong mode opens
// a sequence rather than being refused.
TEST_P(EveryStepwise, EveryModeButContinueAndAbortStartsATransfer) {
    for (const TransferMode mode : {TransferMode{ZEL_MODE_FIRST}, TransferMode{ZEL_MODE_OPEN},
                                    TransferMode{ZEL_MODE_CLOSE}, TransferMode{999}}) {
        SCOPED_TRACE(mode);
        fake_reset();
        prepare();
        uint16_t out = kUntouched;
        EXPECT_EQ(call(mode, &out), ZEL_MORE);
        EXPECT_EQ(out, 1);
        EXPECT_EQ(requestCodes(), (Bytes{openCode(), segmentCode()}));
        // Leaves the export idle, so the next mode is tested from the same state and not as a
        // restart during a transfer.
        call(ZEL_MODE_ABORT);
    }
}

// The earlier sequence gets no close request; the new transfer starts at segment 1.
TEST_P(EveryStepwise, FirstCallDuringATransferStartsAfresh) {
    prepare();
    ASSERT_EQ(call(ZEL_MODE_FIRST), ZEL_MORE);
    ASSERT_EQ(call(ZEL_MODE_CONTINUE), ZEL_MORE);
    // Scripts the upload replies again from segment 1, since the first two have been asked for
    // already.
    prepare();
    const Calls run = runToEnd(GetParam().call, path());
    EXPECT_EQ(run.results, (std::vector<StatusCode>{ZEL_MORE, ZEL_MORE, 0}));
    const Bytes codes = requestCodes();
    // The fourth code is the second open, directly behind two segment requests; a close request
    // for the abandoned sequence would appear in its place.
    EXPECT_EQ(slice(codes, 0, 4), (Bytes{openCode(), segmentCode(), segmentCode(), openCode()}));
    if (GetParam().upload) {
        // Indexes 0 and 1 belong to the abandoned transfer, so index 2 is the first segment of the
        // new one.
        EXPECT_EQ(segmentsAskedFor().at(2), 1);
        // Equality also proves that the abandoned transfer's 244 bytes were not kept in front of
        // the new content.
        EXPECT_EQ(local_.read(), concat({plain(122), plain(122, 1), plain(56, 2)}));
    } else {
        EXPECT_EQ(segmentsSent().at(2), (Segment{1, plain(122)}));
    }
}

// The call that moves segment 65,535 reports as any other; the one that would
// need segment 65,536 ends the transfer as a failed segment does.
TEST_P(EveryStepwise, SegmentLimitIsReportedOnlyWhereSegment65536WouldBeNeeded) {
    const std::size_t full = std::size_t{65535} * 122;
    // 65,535 chunks of 122 bytes are 7,995,270 bytes. An upload needs one byte more to have a
    // segment 65,536. A download needs none: its last chunk is full, so the end of the file shows
    // only in a further, empty segment.
    const Bytes content = plain(GetParam().upload ? full + 1 : full);
    if (GetParam().upload) {
        fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    } else {
        local_.write(content);
    }
    // Recording stays off during the long run and is switched on for the final call, so the code
    // list below holds that call's requests alone.
    fake_record(0);
    uint16_t out = kUntouched;
    StatusCode rc = call(ZEL_MODE_FIRST, &out);
    // One first call and 65,534 continue calls make 65,535, one per segment. An early error stops
    // the loop and shows in rc.
    for (unsigned n = 1; n < 65535 && rc == ZEL_MORE; ++n) rc = call(ZEL_MODE_CONTINUE, &out);
    EXPECT_EQ(rc, ZEL_MORE);
    EXPECT_EQ(out, 65535);
    fake_record(1);
    EXPECT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_ERR_TOO_MANY_SEGMENTS);
    EXPECT_EQ(out, 65535);
    // The close request is the only thing sent, so the limit is noticed before segment 65,536 is
    // asked for or sent.
    EXPECT_EQ(requestCodes(), (Bytes{GetParam().closeCode}));
    EXPECT_EQ(call(ZEL_MODE_CONTINUE, &out), ZEL_ERR_NO_TRANSFER);
}

// A transfer whose last segment is number 65,535 ends as any other, but for
// a line feed segment that would be number 65,536: the close goes out without it.
TEST_F(StepwiseTest, LastSegmentNumbered65535) {
    const std::size_t full = std::size_t{65535} * 122;
    struct {
        const char* exportName;
        // Its size decides the case. 22 bytes without a line feed make DownLoadFileAsyn need one
        // segment more, which does not exist; with a line feed as the last byte, or through the
        // generic export, segment 65,535 is the end.
        Bytes tail;  // behind 65,534 full chunks
        StatusCode result;
        Bytes codes;  // of the call that moves segment 65,535
    } const rows[] = {
        {"UpLoadFileAsyn", plain(122), 0, {kUploadSegment}},
        {"UpLoadGenFileAsyn", plain(5), 0, {kUploadSegment, kCloseUpload}},
        {"DownLoadFileAsyn", plain(22), ZEL_ERR_TOO_MANY_SEGMENTS, {kSegment, kCloseDownload}},
        {"DownLoadFileAsyn", concat({plain(21), text("\n")}), 0, {kSegment, kCloseDownload}},
        {"DownLoadGenFileAsyn", plain(22), 0, {kSegment, kCloseDownload}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.exportName) + ", " + std::to_string(row.tail.size()) + " bytes at the end");
        fake_reset();
        const Bytes content = concat({plain(full - 122), row.tail});
        const StepwiseExport& e = named(row.exportName);
        const TempPath local;
        if (e.upload) {
            fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
        } else {
            local.write(content);
        }
        fake_record(0);
        StatusCode rc = e.call(local.c_str(), ZEL_MODE_FIRST, nullptr);
        // Moves segments 1 to 65,534, leaving the last for the recorded call. The empty path does
        // no harm, because a continue call goes on with the local file opened by the first.
        for (unsigned n = 1; n < 65534 && rc == ZEL_MORE; ++n) rc = e.call("", ZEL_MODE_CONTINUE, nullptr);
        ASSERT_EQ(rc, ZEL_MORE);
        fake_record(1);
        uint16_t out = kUntouched;
        EXPECT_EQ(e.call("", ZEL_MODE_CONTINUE, &out), row.result);
        // The earlier calls passed null, so this shows the last call alone: an upload writes its
        // final number, a download that ends or fails writes nothing.
        EXPECT_EQ(out, e.upload ? 65535 : kUntouched);
        EXPECT_EQ(requestCodes(), row.codes);
        if (e.upload) {
            EXPECT_TRUE(local.read() == content);
        }
    }
}

// ---- Downloads --------------------------------------------------------------

class StepwiseDownload : public StepwiseTest {};

// A chunk shorter than 122 bytes ends a download, so content of exactly 244 bytes needs an empty
// third segment. DownLoadFileAsyn judges the line feed by that last chunk alone: 243 bytes plus a
// line feed still get an extra line feed as segment 4, because segment 3 is empty. The generic
// exports add none.
TEST_F(StepwiseDownload, SegmentsLineFeedRuleAndClose) {
    struct {
        const char* exportName;
        Bytes content;
        std::vector<StatusCode> results;
        std::vector<uint16_t> segmentOut;  // after each call: written only with ZEL_MORE
        std::vector<Segment> segments;
    } const rows[] = {
        {"DownLoadFileAsyn", plain(100), {0}, {kUntouched}, {{1, plain(100)}, {2, {0x0A}}}},
        {"DownLoadFileAsyn",
         concat({plain(99), text("\n")}),
         {0},
         {kUntouched},
         {{1, concat({plain(99), text("\n")})}}},
        {"DownLoadFileAsyn", {}, {0}, {kUntouched}, {{1, {}}, {2, {0x0A}}}},
        {"DownLoadFileAsyn",
         concat({plain(243), text("\n")}),
         {ZEL_MORE, ZEL_MORE, 0},
         {1, 2, 2},
         {{1, plain(122)}, {2, concat({slice(plain(243), 122, 121), text("\n")})}, {3, {}}, {4, {0x0A}}}},
        {"DownLoadGenFileAsyn",
         plain(244),
         {ZEL_MORE, ZEL_MORE, 0},
         {1, 2, 2},
         {{1, plain(122)}, {2, slice(plain(244), 122, 122)}, {3, {}}}},
        {"DownLoadGenFileAsyn", plain(100), {0}, {kUntouched}, {{1, plain(100)}}},
        {"DownLoadGenFileAsynTimeOut", {}, {0}, {kUntouched}, {{1, {}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.exportName) + ", " + std::to_string(row.content.size()) + " bytes");
        fake_reset();
        const TempPath file(row.content);
        const Calls run = runToEnd(named(row.exportName).call, file.c_str());
        EXPECT_EQ(run.results, row.results);
        EXPECT_EQ(run.segmentOut, row.segmentOut);
        EXPECT_EQ(segmentsSent(), row.segments);
        EXPECT_EQ(requestCodes().back(), kCloseDownload);
    }
}

// The cut runs from the start of the chunk through the first carriage return behind a percent
// sign, plus one byte more. For "AB%1\r\nXY\n" that leaves "XY\n". Without such a pair, or with a
// zero byte ahead of it, the chunk goes out whole; if nothing follows the carriage return, segment
// 1 is sent empty.
TEST_F(StepwiseDownload, HeaderRuleLeavesTheHeaderLineOutOfSegmentOne) {
    // Pads the head with plain bytes up to total, so total must be at least the head's size or the
    // unsigned subtraction wraps.
    auto withHead = [](const Bytes& head, std::size_t total) { return concat({head, plain(total - head.size())}); };
    struct {
        const char* name;
        Bytes content;
        Bytes first;  // segment 1's data
    } const rows[] = {
        {"header line then a full chunk", withHead(text("%12\r\n"), 122),
         slice(withHead(text("%12\r\n"), 122), 5, 117)},
        {"bytes before the percent sign are dropped", text("AB%1\r\nXY\n"), text("XY\n")},
        {"no percent sign", text("N10 X1\r\n"), text("N10 X1\r\n")},
        {"no carriage return after the percent sign", text("\r%12\n"), text("\r%12\n")},
        {"a zero byte ends the search", concat({text("A"), Bytes{0}, text("%1\r\nB\n")}),
         concat({text("A"), Bytes{0}, text("%1\r\nB\n")})},
        {"carriage return as the chunk's last byte", concat({text("%"), plain(120), text("\r")}), {}},
        {"carriage return as the file's last byte", text("%1\r"), {}},
        {"carriage return before the last byte", text("%1\r\n"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_reset();
        const TempPath file(row.content);
        const Calls run = runToEnd(named("DownLoadFileAsyn").call, file.c_str());
        EXPECT_EQ(run.results.back(), 0);
        const auto segments = segmentsSent();
        // Must stop the test here, since indexing an empty list below would be undefined.
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments[0].data, row.first);
    }
}

TEST_F(StepwiseDownload, HeaderRuleAppliesToSegmentOneOnlyAndToNoOtherExport) {
    const Bytes second = concat({text("%3\r\n"), plain(20), text("\n")});
    // The header's 5 bytes and 117 plain ones fill the first chunk exactly, so the second, with
    // its own percent sign and carriage return, starts as segment 2.
    const Bytes content = concat({text("%12\r\n"), plain(117), second});
    const TempPath file(content);
    uint16_t out = kUntouched;
    // Only 117 bytes go out, yet the call answers ZEL_MORE: whether a chunk is full is judged by
    // the bytes read, not by those left after the cut.
    EXPECT_EQ(DownLoadFileAsyn(kLink, kProgram, file.c_str(), ZEL_MODE_FIRST, &out), ZEL_MORE);  // a full chunk
    EXPECT_EQ(out, 1);
    EXPECT_EQ(DownLoadFileAsyn(kLink, kProgram, "", ZEL_MODE_CONTINUE, &out), 0);
    EXPECT_EQ(segmentsSent(), (std::vector<Segment>{{1, plain(117)}, {2, second}}));

    for (const char* name : {"DownLoadGenFileAsyn", "DownLoadGenFileAsynTimeOut"}) {
        SCOPED_TRACE(name);
        fake_reset();
        EXPECT_EQ(runToEnd(named(name).call, file.c_str()).results, (std::vector<StatusCode>{ZEL_MORE, 0}));
        EXPECT_EQ(segmentsSent(), (std::vector<Segment>{{1, slice(content, 0, 122)}, {2, second}}));
    }
}

// Covers the three ways to a close request: the regular end (200 bytes, so 122 and then 78), a
// refused segment, and an abort. The reset between them lets each be checked by itself.
TEST_F(StepwiseDownload, TimeOutGoesToEveryCloseRequestAndNothingElse) {
    const TempPath file(plain(200));
    auto call = [&](TransferMode mode) {
        return DownLoadGenFileAsynTimeOut(kLink, 1, 2, 3, nullptr, file.c_str(), mode, nullptr, kTimeOut);
    };
    EXPECT_EQ(call(ZEL_MODE_FIRST), ZEL_MORE);
    EXPECT_EQ(call(ZEL_MODE_CONTINUE), 0);
    expectTimeOutOnlyFor(kCloseDownload);

    fake_reset();
    answerSegment(1, 9);
    EXPECT_EQ(call(ZEL_MODE_FIRST), 0x3B09);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenDownload, kSegment, kCloseDownload}));
    expectTimeOutOnlyFor(kCloseDownload);

    fake_reset();
    EXPECT_EQ(call(ZEL_MODE_FIRST), ZEL_MORE);
    EXPECT_EQ(call(ZEL_MODE_ABORT), 0);
    expectTimeOutOnlyFor(kCloseDownload);
}

// The high byte of a result names the failed step, 0x3A for open, 0x3B for a segment, 0x3C for
// close, and the low byte is the status received: status 9 on a segment gives 0x3B09. A refused
// open sends no close request; a failed segment does.
TEST_F(StepwiseDownload, FailuresEndTheTransfer) {
    const TempPath file(concat({plain(299), text("\n")}));
    struct {
        const char* name;
        // A function rather than data, because the answers must be set after the fake_reset of
        // each round, which would drop them.
        void (*script)();
        std::vector<StatusCode> results;
        Bytes codes;
    } const rows[] = {
        {"open refused", [] { answerStatus(kOpenDownload, 2); }, {0x3A02}, {kOpenDownload}},
        {"segment 2 refused, the close's result dropped",
         [] {
             answerSegment(2, 9);
             answerStatus(kCloseDownload, 4);
         },
         {ZEL_MORE, 0x3B09},
         {kOpenDownload, kSegment, kSegment, kCloseDownload}},
        {"segment 1 asked for again",
         [] { answerSegment(1, ZEL_REPEAT_SEGMENT); },
         {0x3B07},
         {kOpenDownload, kSegment, kCloseDownload}},
        {"close refused",
         [] { answerStatus(kCloseDownload, 4); },
         {ZEL_MORE, ZEL_MORE, 0x3C04},
         {kOpenDownload, kSegment, kSegment, kSegment, kCloseDownload}},
    };
    for (const char* name : {"DownLoadFileAsyn", "DownLoadGenFileAsyn"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + ": " + row.name);
            fake_reset();
            row.script();
            const Calls run = runToEnd(named(name).call, file.c_str());
            EXPECT_EQ(run.results, row.results);
            // A failing call leaves segment out as the call before left it.
            EXPECT_EQ(run.segmentOut.back(), run.results.size() > 1 ? run.results.size() - 1 : kUntouched);
            EXPECT_EQ(requestCodes(), row.codes);
            EXPECT_EQ(named(name).call("", ZEL_MODE_CONTINUE, nullptr), ZEL_ERR_NO_TRANSFER);
        }
    }
}

// A download opens its local file before sending the open request, so a bad path leaves no
// sequence behind. Null is an argument error, a missing file a local file error.
TEST_F(StepwiseDownload, LocalFileThatCannotBeOpenedSendsNothing) {
    const TempPath missing;
    for (const char* path : {missing.c_str(), static_cast<const char*>(nullptr)}) {
        const StatusCode refused = path != nullptr ? ZEL_ERR_LOCAL_FILE : ZEL_ERR_ARGUMENT;
        EXPECT_EQ(DownLoadFileAsyn(kLink, kProgram, path, ZEL_MODE_FIRST, nullptr), refused);
        EXPECT_EQ(DownLoadGenFileAsyn(kLink, 1, 2, 3, nullptr, path, ZEL_MODE_FIRST, nullptr), refused);
    }
    EXPECT_TRUE(calls().empty());
}

#if !defined(_WIN32)
// A folder can be opened for reading here but fails at the first read, which comes after the open
// request. The sequence is then closed without a segment having been sent.
TEST_F(StepwiseDownload, ReadErrorEndsTheDownloadWithTheCloseRequest) {
    const TempPath folder;
    folder.makeFolder();
    EXPECT_EQ(DownLoadFileAsyn(kLink, kProgram, folder.c_str(), ZEL_MODE_FIRST, nullptr), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenDownload, kCloseDownload}));
    EXPECT_EQ(DownLoadFileAsyn(kLink, kProgram, "", ZEL_MODE_CONTINUE, nullptr), ZEL_ERR_NO_TRANSFER);
}
#endif

// ---- Uploads ----------------------------------------------------------------

class StepwiseUpload : public StepwiseTest {};

// The middle reply has just 30 bytes and the transfer goes on: an upload ends at the segment
// marked as last, not at a short one as a download does.
TEST_F(StepwiseUpload, SegmentOutGetsEachSegmentAndOnlyGenericUploadsClose) {
    for (const char* name : {"UpLoadFileAsyn", "UpLoadGenFileAsyn", "UpLoadGenFileAsynTimeOut"}) {
        SCOPED_TRACE(name);
        fake_reset();
        const Bytes a = plain(122), b = plain(30, 1), c = plain(9, 2);
        scriptUpload(numberedReplies({a, b, c}));
        // The generic uploads still return 0, so a refused close after the final segment does not
        // turn a complete upload into a failure.
        answerStatus(kCloseUpload, 4);  // dropped
        const TempPath file;
        const Calls run = runToEnd(named(name).call, file.c_str());
        EXPECT_EQ(run.results, (std::vector<StatusCode>{ZEL_MORE, ZEL_MORE, 0}));
        EXPECT_EQ(run.segmentOut, (std::vector<uint16_t>{1, 2, 3}));
        EXPECT_EQ(segmentsAskedFor(), (std::vector<uint16_t>{1, 2, 3}));
        EXPECT_EQ(file.read(), concat({a, b, c}));
        const bool closes = std::string(name) != "UpLoadFileAsyn";
        EXPECT_EQ(requestCodes().back(), closes ? kCloseUpload : kUploadSegment);
    }
}

TEST_F(StepwiseUpload, ProgramInOneSegmentEndsInTheFirstCall) {
    // The fields are the segment asked for, the status, the number in the reply, and the data.
    // ZEL_LAST_SEGMENT in the status place ends the upload.
    scriptUpload({{1, ZEL_LAST_SEGMENT, 1, plain(50)}});
    const TempPath file;
    uint16_t out = kUntouched;
    EXPECT_EQ(UpLoadFileAsyn(kLink, kProgram, file.c_str(), ZEL_MODE_FIRST, &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(file.read(), plain(50));
}

// The record is not reset between the two calls, so one check covers both the close that ends the
// transfer and the close sent by the abort; both use the plain operations.
TEST_F(StepwiseUpload, TimeOutGoesToTheOpenRequestOnly) {
    scriptUpload(numberedReplies({plain(3)}));
    const TempPath file;
    EXPECT_EQ(UpLoadGenFileAsynTimeOut(kLink, 1, 2, 3, nullptr, file.c_str(), ZEL_MODE_FIRST, nullptr, kTimeOut), 0);
    answerStatus(kCloseUpload, 0);
    EXPECT_EQ(UpLoadGenFileAsynTimeOut(kLink, 1, 2, 3, nullptr, file.c_str(), ZEL_MODE_ABORT, nullptr, kTimeOut), 0);
    expectTimeOutOnlyFor(kOpenUpload);
}

// After a failed segment UpLoadFileAsyn sends a close request too, though it sends none at a
// regular end. The exports differ only for a refused open, where just the generic ones close. A
// reply numbered 3 to a request for segment 2 gives ZEL_ERR_REPLY even though its status is 0.
TEST_F(StepwiseUpload, FailuresEndTheTransfer) {
    struct {
        const char* name;
        std::vector<UploadReply> replies;
        uint8_t openStatus;
        std::vector<StatusCode> results;
        Bytes plainCodes;    // UpLoadFileAsyn
        Bytes genericCodes;  // the generic uploads
    } const rows[] = {
        {"open refused", {}, 2, {0x3D02}, {kOpenUpload}, {kOpenUpload, kCloseUpload}},
        {"segment 2 refused",
         {{1, 0, 1, plain(122)}, {2, 9, 2, plain(5)}},
         0,
         {ZEL_MORE, 0x3E09},
         {kOpenUpload, kUploadSegment, kUploadSegment, kCloseUpload},
         {kOpenUpload, kUploadSegment, kUploadSegment, kCloseUpload}},
        {"segment 2 answered as segment 3",
         {{1, 0, 1, plain(122)}, {2, 0, 3, plain(5)}},
         0,
         {ZEL_MORE, ZEL_ERR_REPLY},
         {kOpenUpload, kUploadSegment, kUploadSegment, kCloseUpload},
         {kOpenUpload, kUploadSegment, kUploadSegment, kCloseUpload}},
    };
    for (const char* name : {"UpLoadFileAsyn", "UpLoadGenFileAsyn", "UpLoadGenFileAsynTimeOut"}) {
        const bool generic = std::string(name) != "UpLoadFileAsyn";
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + ": " + row.name);
            fake_reset();
            scriptUpload(row.replies, row.openStatus);
            const TempPath file;
            const Calls run = runToEnd(named(name).call, file.c_str());
            EXPECT_EQ(run.results, row.results);
            // Stays at 1 when segment 2 fails: the number in a refused or mismatched reply is not
            // passed on.
            EXPECT_EQ(run.segmentOut.back(), run.results.size() > 1 ? 1 : kUntouched);
            EXPECT_EQ(requestCodes(), generic ? row.genericCodes : row.plainCodes);
            EXPECT_EQ(named(name).call("", ZEL_MODE_CONTINUE, nullptr), ZEL_ERR_NO_TRANSFER);
        }
    }
}

// A name too long for the open is refused before anything goes out, so there
// is no sequence to close either.
TEST_F(StepwiseUpload, NameTooLongForTheOpenSendsNothing) {
    const std::string name(116, 'N');
    const TempPath file;
    EXPECT_EQ(UpLoadGenFileAsyn(kLink, 1, 2, 3, name.c_str(), file.c_str(), ZEL_MODE_FIRST, nullptr),
              ZEL_ERR_ARGUMENT);
    EXPECT_EQ(UpLoadGenFileAsynTimeOut(kLink, 1, 2, 3, name.c_str(), file.c_str(), ZEL_MODE_FIRST, nullptr, kTimeOut),
              ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
    // The name is checked before the local file is created, so a refused call does not leave an
    // empty file or truncate an existing one.
    EXPECT_FALSE(file.exists());
}

// The earlier transfer's local file is closed even when the new open fails:
// what it received is on the disk.
TEST_F(StepwiseUpload, FailedOpenClosesTheEarlierLocalFile) {
    scriptUpload({{1, 0, 1, plain(122)}});
    const TempPath earlier;
    ASSERT_EQ(UpLoadFileAsyn(kLink, kProgram, earlier.c_str(), ZEL_MODE_FIRST, nullptr), ZEL_MORE);
    // Drops the first transfer's requests, so the final check shows one open request and no close
    // for the abandoned sequence.
    fake_reset();
    scriptUpload({}, 2);
    const TempPath later;
    EXPECT_EQ(UpLoadFileAsyn(kLink, kProgram, later.c_str(), ZEL_MODE_FIRST, nullptr), 0x3D02);
    // Read while the process is still running, so the 122 bytes must have left any write buffer by
    // now.
    EXPECT_EQ(earlier.read(), plain(122));
    EXPECT_EQ(requestCodes(), (Bytes{kOpenUpload}));
}

// An upload creates its local file only after the open request has been answered. When that fails,
// no close request goes out and no transfer is in progress, yet the sequence remains open at the
// other end; the caller has to send ZEL_MODE_ABORT to close it.
TEST_F(StepwiseUpload, LocalFileThatCannotBeCreatedLeavesTheSequenceToTheAbort) {
    const TempPath folder;  // never created
    const std::string inMissingFolder = std::string(folder.c_str()) + "/program.txt";
    const char* path = inMissingFolder.c_str();
    scriptUpload(numberedReplies({plain(3)}));
    EXPECT_EQ(UpLoadGenFileAsyn(kLink, 1, 2, 3, nullptr, path, ZEL_MODE_FIRST, nullptr), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenUpload}));
    EXPECT_EQ(UpLoadGenFileAsyn(kLink, 1, 2, 3, nullptr, path, ZEL_MODE_CONTINUE, nullptr), ZEL_ERR_NO_TRANSFER);
    EXPECT_EQ(UpLoadGenFileAsyn(kLink, 1, 2, 3, nullptr, path, ZEL_MODE_ABORT, nullptr), 0);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenUpload, kCloseUpload}));
}

#if !defined(_WIN32)
// /dev/full can be opened, but data written to it fails for lack of space. With ten buffered bytes
// the error shows only when the file is closed, after the last segment has arrived. The call then
// reports the local error, leaves segment out alone and sends the close request that
// UpLoadFileAsyn omits on success.
TEST_F(StepwiseUpload, WriteErrorAtTheFinalCloseEndsWithTheCloseRequest) {
    scriptUpload(numberedReplies({plain(10)}));
    uint16_t out = kUntouched;
    EXPECT_EQ(UpLoadFileAsyn(kLink, kProgram, "/dev/full", ZEL_MODE_FIRST, &out), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(requestCodes(), (Bytes{kOpenUpload, kUploadSegment, kCloseUpload}));
}
#endif

}  // namespace
