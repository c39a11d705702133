// Every exchange of every file-transfer driver spoiled in turn, in every way
// its reply can go wrong, over files around the segment boundaries. A driver
// either reports the failing step's code with its phase mark, or succeeds
// with exactly the right output where its result is dropped or the reply
// still reads as a success; it leaves no local file open and no reply
// uncollected, and the next clean transfer succeeds.
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/transfers.hpp"
#include "zel2.h"

using namespace test;
using namespace test::transfers;

namespace {

constexpr LinkHandle kLink = 5;
constexpr uint32_t kProgram = 12;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint16_t kNoMark = 0;

enum class Kind { WholeFile, Stepwise, Script, Multi };

struct Driver {
    const char* name;
    Kind kind;
    bool upload;
    std::size_t chunk;  // file bytes per download segment
    bool headerRule;    // segment 1 leaves the header line out
    bool lineFeedRule;  // a line feed segment ends a file that does not end with one
    bool headerBlock;   // the program's first block becomes the local file's first line
    // Whole-file drivers and the multi-program download: one call. Stepwise
    // ones: the call for a mode.
    StatusCode (*whole)(const char* path);
    StatusCode (*step)(const char* path, TransferMode mode);
};

StatusCode wholeOnly(const char*, TransferMode) { return 0xDEAD; }
StatusCode stepOnly(const char*) { return 0xDEAD; }

const Driver kDrivers[] = {
    {"DownLoadFile", Kind::WholeFile, false, 122, false, true, false,
     [](const char* p) { return DownLoadFile(kLink, kProgram, p); }, wholeOnly},
    {"DownLoadGenFile", Kind::WholeFile, false, 122, false, false, false,
     [](const char* p) { return DownLoadGenFile(kLink, 1, 2, 3, "N", p); }, wholeOnly},
    {"UpLoadFile", Kind::WholeFile, true, 122, false, false, false,
     [](const char* p) { return UpLoadFile(kLink, kProgram, p); }, wholeOnly},
    {"UpLoadFileNumber", Kind::WholeFile, true, 122, false, false, true,
     [](const char* p) { return UpLoadFileNumber(kLink, kProgram, p); }, wholeOnly},
    {"UpLoadGenFile", Kind::WholeFile, true, 122, false, false, false,
     [](const char* p) { return UpLoadGenFile(kLink, 1, 2, 3, "N", p); }, wholeOnly},
    {"UpLoadFileAsyn", Kind::Stepwise, true, 122, false, false, false, stepOnly,
     [](const char* p, TransferMode m) { return UpLoadFileAsyn(kLink, kProgram, p, m, nullptr); }},
    {"UpLoadGenFileAsyn", Kind::Stepwise, true, 122, false, false, false, stepOnly,
     [](const char* p, TransferMode m) { return UpLoadGenFileAsyn(kLink, 1, 2, 3, "N", p, m, nullptr); }},
    {"UpLoadGenFileAsynTimeOut", Kind::Stepwise, true, 122, false, false, false, stepOnly,
     [](const char* p, TransferMode m) { return UpLoadGenFileAsynTimeOut(kLink, 1, 2, 3, "N", p, m, nullptr, 9); }},
    {"DownLoadFileAsyn", Kind::Stepwise, false, 122, true, true, false, stepOnly,
     [](const char* p, TransferMode m) { return DownLoadFileAsyn(kLink, kProgram, p, m, nullptr); }},
    {"DownLoadGenFileAsyn", Kind::Stepwise, false, 122, false, false, false, stepOnly,
     [](const char* p, TransferMode m) { return DownLoadGenFileAsyn(kLink, 1, 2, 3, "N", p, m, nullptr); }},
    {"DownLoadGenFileAsynTimeOut", Kind::Stepwise, false, 122, false, false, false, stepOnly,
     [](const char* p, TransferMode m) { return DownLoadGenFileAsynTimeOut(kLink, 1, 2, 3, "N", p, m, nullptr, 9); }},
    {"DownLoadPPPFile", Kind::Stepwise, false, 122, true, false, false, stepOnly,
     [](const char* p, TransferMode m) {
         uint16_t s = 0;
         return DownLoadPPPFile(kLink, kProgram, 0, p, m, &s);
     }},
    {"DownLoadPPPFile2", Kind::Stepwise, false, 122, true, false, false, stepOnly,
     [](const char* p, TransferMode m) {
         uint16_t s = 0;
         return DownLoadPPPFile2(kLink, kProgram, 0, p, 1, m, &s);
     }},
    {"DownLoadPPPFileHSL", Kind::Stepwise, false, 975, true, false, false, stepOnly,
     [](const char* p, TransferMode m) {
         uint16_t s = 0;
         return DownLoadPPPFileHSL(kLink, kProgram, 0, p, m, &s);
     }},
    {"DownLoadPPPFileHSL2", Kind::Stepwise, false, 975, true, false, false, stepOnly,
     [](const char* p, TransferMode m) {
         uint16_t s = 0;
         return DownLoadPPPFileHSL2(kLink, kProgram, 0, p, 1, m, &s);
     }},
    {"DownLoadPPPScript", Kind::Script, false, 122, true, false, false, stepOnly,
     [](const char* p, TransferMode m) {
         uint16_t s = 0;
         return DownLoadPPPScript(kLink, kProgram, 0, p, m, &s);
     }},
    {"DownLoadFileMpx", Kind::Multi, false, 122, false, false, false,
     [](const char* p) { return DownLoadFileMpx(kLink, p); }, wholeOnly},
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

// Runs one transfer to its end as a host does. The script ends its local file
// with ZEL_MODE_CLOSE on every path, and the host closes the sequence after a
// clean end (its failure marked here as the drivers mark theirs).
StatusCode runTransfer(const Driver& d, const char* path) {
    switch (d.kind) {
        case Kind::WholeFile:
        case Kind::Multi:
            return d.whole(path);
        case Kind::Stepwise: {
            StatusCode rc = d.step(path, ZEL_MODE_FIRST);
            for (int n = 0; n < 1000 && rc == ZEL_MORE; ++n) rc = d.step(nullptr, ZEL_MODE_CONTINUE);
            return rc;
        }
        case Kind::Script: {
            StatusCode rc = d.step(path, ZEL_MODE_OPEN);
            if (rc == 0) rc = d.step(nullptr, ZEL_MODE_FIRST);
            if (rc == 0) {
                do rc = d.step(nullptr, ZEL_MODE_CONTINUE);
                while (rc == ZEL_MORE);
            }
            (void)d.step(nullptr, ZEL_MODE_CLOSE);
            if (rc != ZEL_SCRIPT_END) return rc;
            const StatusCode closed = CloseDownLoadSequence(kLink);
            return closed == 0 ? StatusCode{0} : static_cast<StatusCode>(closed | (PHASE_CLOSE_DOWNLOAD << 8));
        }
    }
    return 0xDEAD;
}

// One local file to move, and what the controller (download) or the local
// file (upload) holds after a clean transfer.
struct Case {
    std::string name;
    Bytes content;
    Bytes output;
    bool lineFeed = false;  // the driver adds a line feed segment
};

std::vector<Case> casesFor(const Driver& d) {
    std::vector<Case> out;
    const std::size_t sizes[] = {0, 1, 121, 122, 123, 244, 974, 975, 976, 1950, 3000};
    for (const std::size_t size : sizes) out.push_back({std::to_string(size) + " bytes", plain(size), {}});
    out.push_back({"243 bytes and a line feed", concat({plain(243), text("\n")}), {}});
    // A "%" would start another program in the multi-program download.
    if (!d.upload && d.kind != Kind::Multi) {
        out.push_back({"header line", concat({text("%12\r\n"), plain(200)}), {}});
        out.push_back({"carriage return as the first chunk's last byte",
                       concat({text("%"), plain(d.chunk - 2), text("\r"), plain(50, 3)}), {}});
    }
    for (Case& c : out) {
        const Bytes& content = c.content;
        if (d.upload) {
            // The block text "N1" gives the header line "N" and a line end.
            c.output = d.headerBlock ? concat({text("N\r\n"), content}) : content;
        } else if (d.kind == Kind::Multi) {
            c.output = concat({content, text("\n")});
            c.content = concat({text("%12\n"), content});
        } else {
            c.output = content;
            if (d.headerRule && c.name == "header line") c.output = plain(200);
            if (d.headerRule && c.name == "carriage return as the first chunk's last byte") c.output = plain(50, 3);
            const bool endsWithLineFeed = !content.empty() && content.back() == kLineFeed;
            c.lineFeed = d.lineFeedRule && (content.size() % d.chunk == 0 || !endsWithLineFeed);
            if (c.lineFeed) c.output.push_back(kLineFeed);
        }
    }
    return out;
}

struct Fault {
    const char* name;
    uint16_t kind;
    uint16_t code;
    bool segmentsOnly;  // a segment number to spoil
    bool uploadsOnly;   // a byte count to spoil
};

const Fault kFaults[] = {
    {"send failure", FAKE_FAULT_SEND, 0x21, false, false},
    {"receive failure", FAKE_FAULT_RECEIVE, 0x23, false, false},
    {"negative reply", FAKE_FAULT_NEGATIVE, 0x22, false, false},
    {"1-byte reply", FAKE_FAULT_TRUNCATE, 1, false, false},
    {"empty reply", FAKE_FAULT_TRUNCATE, 0, false, false},
    {"byte count beyond the bytes received", FAKE_FAULT_COUNT, 1, true, true},
    {"another segment echoed", FAKE_FAULT_ECHO, 1, true, false},
};

class FaultSweep : public TransferTest, public ::testing::WithParamInterface<Driver> {
protected:
    // The controller side of a run: the upload's content, and the first block.
    void prepare(const Case& c) {
        const Driver& d = GetParam();
        if (d.upload) fake_upload_content(c.content.data(), static_cast<uint32_t>(c.content.size()));
        if (d.headerBlock) answerBlock(text("N1"));
    }

    // What the run moved: the download segments accepted (all but the spoiled
    // exchange's) among the sends from index `from` on, or the local file.
    Bytes output(const TempPath& local, std::size_t from, uint32_t spoiled) const {
        if (GetParam().upload) return local.read();
        Bytes out;
        const std::vector<Call> sent = sends();
        for (std::size_t i = from; i < sent.size(); ++i) {
            const Call& c = sent[i];
            if (i == spoiled || c.result != 0 || c.bytes.size() < 6 || c.bytes[0] != kSegment) continue;
            out.insert(out.end(), c.bytes.begin() + 6, c.bytes.end());
        }
        return out;
    }

    // Whether those segments went out numbered 1, 2, 3 and on: a controller
    // places a segment by its number.
    bool numberedInOrder(std::size_t from, uint32_t spoiled) const {
        if (GetParam().upload) return true;
        uint16_t next = 1;
        const std::vector<Call> sent = sends();
        for (std::size_t i = from; i < sent.size(); ++i) {
            const Call& c = sent[i];
            if (i == spoiled || c.result != 0 || c.bytes.size() < 6 || c.bytes[0] != kSegment) continue;
            if (word(c.bytes, 2) != next++) return false;
        }
        return true;
    }

    // The mark a failure of a request with this code carries; kNoMark where
    // the driver drops the request's result.
    uint16_t markOf(uint8_t code) const {
        switch (code) {
            case kOpenDownload:
                return PHASE_OPEN_DOWNLOAD;
            case kSegment:
                return PHASE_SEGMENT;
            case kCloseDownload:
                return PHASE_CLOSE_DOWNLOAD;
            case kOpenUpload:
                return PHASE_OPEN_UPLOAD;
            case kUploadSegment:
                return PHASE_UPLOAD_SEGMENT;
            case kService:
                return GetParam().headerBlock ? PHASE_HEADER_BLOCK : kNoMark;  // else the delete before an open
            default:
                return kNoMark;  // the upload close
        }
    }

    StatusCode outcome(uint8_t code, const Fault& f, bool dropped) const;
};

// What spoiling one exchange gives: 0 where the driver drops the step's
// result or the spoiled reply still reads as a success, else the step's code
// with its mark.
StatusCode FaultSweep::outcome(uint8_t code, const Fault& f, bool dropped) const {
    if (dropped) return 0;
    const auto marked = [&](unsigned step) { return static_cast<StatusCode>(step | (markOf(code) << 8)); };
    if (f.kind == FAKE_FAULT_SEND || f.kind == FAKE_FAULT_RECEIVE) return marked(f.code);
    switch (code) {
        case kSegment:
            // No reply spoiled here carries the number sent (no segment is number 0x22).
            return marked(ZEL_ERR_SEGMENT);
        case kUploadSegment:
            // A refusal is reported as it is; any other reply fails to place its data.
            return marked(f.kind == FAKE_FAULT_NEGATIVE ? f.code : StatusCode{ZEL_ERR_REPLY});
        case kService:
            // The block read looks at the text length alone: these replies hold none.
            return 0;
        default:
            // Opens and closes read the status byte: 0 when the reply is too short to hold it.
            return f.kind == FAKE_FAULT_NEGATIVE ? marked(f.code) : StatusCode{0};
    }
}

std::string driverName(const ::testing::TestParamInfo<Driver>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Drivers, FaultSweep, ::testing::ValuesIn(kDrivers), driverName);

TEST_P(FaultSweep, EveryExchangeFailsCleanlyOrSucceedsExactly) {
    const Driver& d = GetParam();
    const int descriptors = openDescriptors();
    std::vector<std::string> problems;
    unsigned runs = 0;
    auto problem = [&](const std::string& where, const std::string& what) {
        if (problems.size() < 20) problems.push_back(where + ": " + what);
    };

    for (const Case& c : casesFor(d)) {
        const TempPath local(d.upload ? Bytes{} : c.content);

        // The clean run: its exchanges, and where the line feed segment goes.
        fake_reset();
        prepare(c);
        ASSERT_EQ(runTransfer(d, local.c_str()), 0) << c.name;
        ASSERT_EQ(output(local, 0, UINT32_MAX), c.output) << c.name;
        ASSERT_TRUE(numberedInOrder(0, UINT32_MAX)) << c.name;
        const Bytes codes = requestCodes();
        ASSERT_EQ(codes.size(), fake_exchange_count()) << c.name;
        uint32_t lineFeedExchange = UINT32_MAX;
        if (c.lineFeed)
            for (uint32_t k = 0; k < codes.size(); ++k)
                if (codes[k] == kSegment) lineFeedExchange = k;

        for (uint32_t k = 0; k < codes.size(); ++k) {
            for (const Fault& f : kFaults) {
                const uint8_t code = codes[k];
                if (f.segmentsOnly && code != kSegment && code != kUploadSegment) continue;
                if (f.uploadsOnly && code != kUploadSegment) continue;
                std::ostringstream where;
                where << c.name << ", exchange " << k << " (request " << std::hex << int(code) << std::dec << "), "
                      << f.name;
                ++runs;

                fake_reset();
                prepare(c);
                fake_fault(k, f.kind, f.code);
                const StatusCode rc = runTransfer(d, local.c_str());
                const Bytes got = output(local, 0, k);

                // A dropped line feed segment leaves the file without its
                // line feed, a block read that yields no text no header line.
                const bool dropped = markOf(code) == kNoMark || k == lineFeedExchange;
                const StatusCode want = outcome(code, f, dropped);
                Bytes expected = c.output;
                if (k == lineFeedExchange) expected.pop_back();
                if (code == kService && d.headerBlock) expected = c.content;
                if (rc != want) {
                    problem(where.str(), "result " + std::to_string(rc) + ", not " + std::to_string(want));
                } else if (rc == 0 && (got != expected || !numberedInOrder(0, k))) {
                    problem(where.str(), "0 with wrong output");
                }
                if (openDescriptors() != descriptors) problem(where.str(), "a local file left open");
                if (fake_unanswered() != 0) problem(where.str(), "a reply left uncollected");

                // The next transfer, on the same fake, runs clean.
                fake_fault(UINT32_MAX, 0, 0);
                prepare(c);
                const std::size_t from = sends().size();
                const StatusCode again = runTransfer(d, local.c_str());
                if (again != 0 || output(local, from, UINT32_MAX) != c.output || !numberedInOrder(from, UINT32_MAX))
                    problem(where.str(), "the next clean transfer gave " + std::to_string(again));
            }
        }
    }
    EXPECT_GT(runs, 100u);
    for (const std::string& p : problems) ADD_FAILURE() << p;
}

// A null path is a required address left out: refused before anything goes to
// the controller (no open, no block read, no delete), whatever the direction.
TEST_P(FaultSweep, NullPathIsRefusedBeforeAnythingIsSent) {
    const Driver& d = GetParam();
    StatusCode rc = 0xDEAD;
    switch (d.kind) {
        case Kind::WholeFile:
        case Kind::Multi:
            rc = d.whole(nullptr);
            break;
        case Kind::Stepwise:
            rc = d.step(nullptr, ZEL_MODE_FIRST);
            break;
        case Kind::Script:
            rc = d.step(nullptr, ZEL_MODE_OPEN);
            break;
    }
    EXPECT_EQ(rc, ZEL_ERR_ARGUMENT);
    EXPECT_EQ(requestCodes(), Bytes{});
    if (d.kind == Kind::Stepwise || d.kind == Kind::Script) {
        // No transfer was started.
        EXPECT_EQ(d.step(nullptr, ZEL_MODE_CONTINUE), ZEL_ERR_NO_TRANSFER);
        EXPECT_EQ(requestCodes(), Bytes{});
    }
}

}  // namespace
