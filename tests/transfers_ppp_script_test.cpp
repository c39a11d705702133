// The script download: one sequence fed from several local files, its five
// modes and their trace lines.
#include <string>
#include <vector>

#include "support/ppp.hpp"
#include "zel2.h"

using namespace test;

namespace {

constexpr LinkHandle kLink = 3;
const Bytes kMarker = text("error in file");

class Script : public FakeTest {
protected:
    // Each test starts from a state with no local file and a fresh sequence.
    void SetUp() override {
        FakeTest::SetUp();
        mode(ZEL_MODE_CLOSE);
        mode(ZEL_MODE_FIRST);
        fake_reset();
    }
    static StatusCode mode(TransferMode m, uint16_t* segment = nullptr) {
        return DownLoadPPPScript(kLink, 123, 5, nullptr, m, segment);
    }
    static StatusCode open(const TempFile& file) {
        return DownLoadPPPScript(kLink, 0, 0, file.path(), ZEL_MODE_OPEN, nullptr);
    }
    static StatusCode step(uint16_t* segment = nullptr) { return mode(ZEL_MODE_CONTINUE, segment); }
    static std::vector<uint16_t> numbers() {
        std::vector<uint16_t> out;
        for (const auto& s : segmentsSent()) out.push_back(s.number);
        return out;
    }
};

TEST_F(Script, FirstOpensTheSequenceAndSendsNoSegment) {
    EXPECT_EQ(mode(ZEL_MODE_FIRST), 0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].bytes, (Bytes{0x3A, 0, 0x7B, 0, 0, 0x0C, 5, 0, 0, 0}));
}

TEST_F(Script, FileRunsOutWithScriptEndAndTheSequenceStaysOpen) {
    struct Row {
        std::size_t size;
        std::vector<std::size_t> lengths;
    } const rows[] = {{300, {122, 122, 56}}, {244, {122, 122, 0}}, {0, {0}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        SetUp();
        const Bytes content = plainBytes(row.size);
        TempFile file(content);
        EXPECT_EQ(open(file), 0);
        std::vector<StatusCode> results;
        std::vector<uint16_t> outs;
        do {
            uint16_t out = 0;
            results.push_back(step(&out));
            outs.push_back(out);
        } while (results.back() == ZEL_MORE && results.size() < 10);
        std::vector<StatusCode> expected(row.lengths.size(), ZEL_MORE);
        expected.back() = ZEL_SCRIPT_END;
        EXPECT_EQ(results, expected);

        const auto segments = segmentsSent();
        ASSERT_EQ(segments.size(), row.lengths.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].operation, FAKE_SEND);
            EXPECT_EQ(segments[i].number, i + 1);
            EXPECT_EQ(outs[i], i + 1);
            EXPECT_EQ(segments[i].data, slice(content, offset, row.lengths[i]));
            offset += row.lengths[i];
        }
        EXPECT_EQ(sends().size(), segments.size());  // no close request
    }
}

TEST_F(Script, NumberingRunsOnAcrossFilesAndOnlySegmentOneLosesItsHeader) {
    TempFile a(text("%1\r\nAB")), b(text("%2\r\nCD"));
    EXPECT_EQ(open(a), 0);
    EXPECT_EQ(step(), ZEL_SCRIPT_END);
    EXPECT_EQ(open(b), 0);
    uint16_t out = 0;
    EXPECT_EQ(step(&out), ZEL_SCRIPT_END);
    EXPECT_EQ(out, 2);
    // A new sequence numbers from 1 again, whichever file comes first.
    EXPECT_EQ(open(b), 0);
    EXPECT_EQ(mode(ZEL_MODE_FIRST), 0);
    EXPECT_EQ(step(&out), ZEL_SCRIPT_END);
    EXPECT_EQ(out, 1);

    const auto segments = segmentsSent();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 2, 1}));
    EXPECT_EQ(segments[0].data, text("AB"));
    EXPECT_EQ(segments[1].data, text("%2\r\nCD"));
    EXPECT_EQ(segments[2].data, text("CD"));
}

TEST_F(Script, RefusedSegmentIsResentEvenAfterTheFileIsClosed) {
    const Bytes content = concat({text("%1\r\n"), plainBytes(240)});
    TempFile file(content);
    EXPECT_EQ(open(file), 0);
    answerSegment(1, ZEL_REPEAT_SEGMENT);
    answerSegment(2, ZEL_REPEAT_SEGMENT);
    uint16_t out = 0;
    EXPECT_EQ(step(&out), ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(step(&out), ZEL_MORE);
    EXPECT_EQ(step(&out), ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(mode(ZEL_MODE_CLOSE), 0);
    EXPECT_EQ(step(&out), ZEL_MORE);  // the resend of the full chunk 2
    EXPECT_EQ(out, 2);
    // The file is gone and nothing is pending now.
    EXPECT_EQ(step(&out), ZEL_ERR_NO_TRANSFER);

    const auto segments = segmentsSent();
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 1, 2, 2}));
    EXPECT_EQ(segments[0].data, slice(content, 4, 118));
    EXPECT_EQ(segments[1].data, segments[0].data);
    EXPECT_EQ(segments[2].data, slice(content, 122, 122));
    EXPECT_EQ(segments[3].data, segments[2].data);
}

TEST_F(Script, OpenAndFirstForgetAPendingResend) {
    TempFile a(plainBytes(10, 1)), b(plainBytes(10, 2));
    for (TransferMode forget : {TransferMode{ZEL_MODE_OPEN}, TransferMode{ZEL_MODE_FIRST}}) {
        SCOPED_TRACE(forget);
        SetUp();
        EXPECT_EQ(open(a), 0);
        answerSegment(1, ZEL_REPEAT_SEGMENT);
        EXPECT_EQ(step(), ZEL_REPEAT_SEGMENT);
        if (forget == ZEL_MODE_OPEN)
            EXPECT_EQ(open(b), 0);
        else
            EXPECT_EQ(mode(ZEL_MODE_FIRST), 0);
        EXPECT_EQ(step(), ZEL_SCRIPT_END);
        const auto segments = segmentsSent();
        ASSERT_EQ(segments.size(), 2u);
        // OPEN goes on with the new file under the next number; FIRST reads on
        // in the same file, numbering from 1 in the new sequence.
        EXPECT_EQ(segments[1].number, forget == ZEL_MODE_OPEN ? 2 : 1);
        EXPECT_EQ(segments[1].data, forget == ZEL_MODE_OPEN ? plainBytes(10, 2) : Bytes{});
    }
}

// Only a segment answered 7 leaves a resend pending: an open or a close
// answered 7 fails as any refusal does, and no resend of segment 0 follows.
TEST_F(Script, OpenOrCloseAnswered7LeavesNoResend) {
    answerStatus(0x3A, ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(mode(ZEL_MODE_FIRST), 0x3A07);
    uint16_t out = 0xBEEF;
    EXPECT_EQ(step(&out), ZEL_ERR_NO_TRANSFER);
    EXPECT_EQ(out, 0xBEEF);
    EXPECT_EQ(requestCodes(), Bytes{0x3A});

    // With a local file open, the next step reads it and sends segment 1.
    TempFile file(plainBytes(130));
    EXPECT_EQ(open(file), 0);
    fake_reset();
    answerStatus(0x3A, ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(mode(ZEL_MODE_FIRST), 0x3A07);
    EXPECT_EQ(step(&out), ZEL_MORE);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(segmentsSent().at(0).data, plainBytes(122));

    fake_reset();
    answerStatus(0x3C, ZEL_REPEAT_SEGMENT);
    EXPECT_EQ(mode(ZEL_MODE_ABORT), 0x3C07);
    EXPECT_EQ(step(&out), ZEL_ERR_NO_TRANSFER);
    EXPECT_EQ(requestCodes(), (Bytes{0x3B, 0x3C}));
}

TEST_F(Script, AbortSendsTheMarkerAndAlwaysMarksTheClose) {
    struct Row {
        uint8_t closeStatus;
        StatusCode result;
    } const rows[] = {{0, 0x3C00}, {5, 0x3C05}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        SetUp();
        TempFile file(plainBytes(300));
        EXPECT_EQ(open(file), 0);
        uint16_t out = 0;
        EXPECT_EQ(step(&out), ZEL_MORE);
        answerStatus(0x3C, row.closeStatus);
        EXPECT_EQ(mode(ZEL_MODE_ABORT, &out), row.result);
        EXPECT_EQ(out, 1);  // not written by the abort
        const auto segments = segmentsSent();
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[1].number, 2);
        EXPECT_EQ(segments[1].operation, FAKE_SEND);
        EXPECT_EQ(segments[1].data, kMarker);
        EXPECT_EQ(requestCodes(), (Bytes{0x3B, 0x3B, 0x3C}));
        EXPECT_EQ(step(), ZEL_ERR_NO_TRANSFER);  // the local file is closed
    }
}

TEST_F(Script, FailuresAndWhatTheyLeaveOpen) {
    TempFile file(plainBytes(300));

    // A refused open of the sequence leaves the local file as it was.
    EXPECT_EQ(open(file), 0);
    answerStatus(0x3A, 5);
    EXPECT_EQ(mode(ZEL_MODE_FIRST), 0x3A05);
    EXPECT_EQ(requestCodes(), Bytes{0x3A});
    EXPECT_EQ(step(), ZEL_MORE);

    // A refused segment closes the local file, not the sequence.
    fake_reset();
    answerSegment(2, 9);
    uint16_t out = 0;
    EXPECT_EQ(step(&out), 0x3B09);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(requestCodes(), Bytes{0x3B});
    EXPECT_EQ(step(), ZEL_ERR_NO_TRANSFER);

    // A file that cannot be opened, or no path at all, closes the one before.
    const std::string missing = (transfers::folder() / "no such file").string();
    for (const char* path : {missing.c_str(), static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(open(file), 0);
        fake_reset();
        EXPECT_EQ(DownLoadPPPScript(kLink, 0, 0, path, ZEL_MODE_OPEN, nullptr),
                  path != nullptr ? ZEL_ERR_LOCAL_FILE : ZEL_ERR_ARGUMENT);
        EXPECT_EQ(step(), ZEL_ERR_NO_TRANSFER);
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Script, SendStepWithoutFileOrResendSendsNothing) {
    uint16_t out = 0xBEEF;
    EXPECT_EQ(step(&out), ZEL_ERR_NO_TRANSFER);  // no file opened yet
    TempFile file(plainBytes(5));
    EXPECT_EQ(open(file), 0);
    EXPECT_EQ(step(&out), ZEL_SCRIPT_END);
    EXPECT_EQ(mode(9, &out), ZEL_ERR_NO_TRANSFER);  // the file ran out
    EXPECT_EQ(out, 1);
    EXPECT_EQ(mode(ZEL_MODE_CLOSE), 0);  // nothing to close
    EXPECT_EQ(requestCodes(), Bytes{0x3B});
}

TEST_F(Script, ModesAboveCloseAreSendSteps) {
    TempFile file(plainBytes(130));
    EXPECT_EQ(open(file), 0);
    EXPECT_EQ(mode(5), ZEL_MORE);
    EXPECT_EQ(mode(0xFFFF), ZEL_SCRIPT_END);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Script, SegmentPastTheLastNumberIsRefused) {
    TempFile file(plainBytes(65535u * 122u));
    EXPECT_EQ(open(file), 0);
    fake_record(0);
    StatusCode rc = ZEL_MORE;
    for (unsigned i = 0; i < 65535u && rc == ZEL_MORE; ++i) rc = step();
    EXPECT_EQ(rc, ZEL_MORE);
    fake_record(1);
    // As after a failed segment: the local file closed, the sequence left open.
    EXPECT_EQ(step(), ZEL_ERR_TOO_MANY_SEGMENTS);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(step(), ZEL_ERR_NO_TRANSFER);
}

#if !defined(_WIN32)
TEST_F(Script, ChunkThatCannotBeReadGoesAsTheMarker) {
    TempFolder folder;
    EXPECT_EQ(DownLoadPPPScript(kLink, 0, 0, folder.path(), ZEL_MODE_OPEN, nullptr), 0);
    EXPECT_EQ(step(), ZEL_SCRIPT_END);
    const auto segments = segmentsSent();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].data, kMarker);
}

TEST_F(Script, EachNamedModeWritesItsTraceLineFirst) {
    struct Row {
        TransferMode mode;
        std::string line;
    } const rows[] = {
        {ZEL_MODE_FIRST, "DownLoadPPPScript mode ZEL_MODE_FIRST\n"},
        {ZEL_MODE_CONTINUE, "DownLoadPPPScript mode ZEL_MODE_CONTINUE\n"},
        {ZEL_MODE_ABORT, "DownLoadPPPScript mode ZEL_MODE_ABORT\n"},
        {ZEL_MODE_OPEN, "DownLoadPPPScript mode ZEL_MODE_OPEN\n"},
        {ZEL_MODE_CLOSE, "DownLoadPPPScript mode ZEL_MODE_CLOSE\n"},
        {5, ""},
        {9, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        StderrCapture capture;
        // Also when the call then fails: no file to open, nothing to send.
        DownLoadPPPScript(kLink, 0, 0, nullptr, row.mode, nullptr);
        EXPECT_EQ(capture.text(), row.line);
    }
}
#endif

}  // namespace
