// What each download form leaves on the controller, against the simulator:
// the library's export run as a host would run it, the target uploaded again,
// and the bytes compared with the image the layer expects; then the same file
// through Zel2HostDownload, which must verify it. And the refusals before
// anything is sent: the segment limit, a start position beyond the file, a
// multi-program file that names no program.
#include "../image.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../sha256.hpp"
#include "folders.hpp"
#include "zel2host.h"

namespace zel2host {
namespace {

namespace fs = std::filesystem;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

using zel2host_tests::Folders;

std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path path = Folders::root / "files" / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

constexpr LinkHandle kLink = 0;
constexpr uint16_t kHigh = 1, kMiddle = 2;
constexpr char kName[] = "IMAGE.TXT";

bool designated(uint32_t form) {
    return form == ZH_FORM_GEN_FILE || form == ZH_FORM_GEN_FILE_ASYN || form == ZH_FORM_GEN_FILE_ASYN_TIMEOUT ||
           form == ZH_FORM_GEN_SEQUENCE;
}

// The export a form names, driven as a host drives it: to the end, resending
// what the controller asks for.
StatusCode runExport(const Zel2HostTransfer& t, const std::vector<std::string>& paths, const Bytes& file) {
    const char* path = paths.front().c_str();
    const uint32_t low = t.low;
    auto stepwise = [](auto call) {
        uint16_t segment = 0;
        StatusCode rc = call(ZEL_MODE_FIRST, &segment);
        while (rc == ZEL_MORE || rc == ZEL_REPEAT_SEGMENT) rc = call(ZEL_MODE_CONTINUE, &segment);
        return rc;
    };
    switch (t.form) {
        case ZH_FORM_FILE:
            return DownLoadFile(kLink, t.program, path);
        case ZH_FORM_GEN_FILE:
            return DownLoadGenFile(kLink, kHigh, kMiddle, low, kName, path);
        case ZH_FORM_MPX:
            return DownLoadFileMpx(kLink, path);
        case ZH_FORM_FILE_ASYN:
            return stepwise(
                [&](TransferMode m, uint16_t* s) { return DownLoadFileAsyn(kLink, t.program, path, m, s); });
        case ZH_FORM_GEN_FILE_ASYN:
            return stepwise([&](TransferMode m, uint16_t* s) {
                return DownLoadGenFileAsyn(kLink, kHigh, kMiddle, low, kName, path, m, s);
            });
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
            return stepwise([&](TransferMode m, uint16_t* s) {
                return DownLoadGenFileAsynTimeOut(kLink, kHigh, kMiddle, low, kName, path, m, s, 1000);
            });
        case ZH_FORM_PPP:
            return stepwise(
                [&](TransferMode m, uint16_t* s) { return DownLoadPPPFile(kLink, t.program, 0, path, m, s); });
        case ZH_FORM_PPP2:
            return stepwise([&](TransferMode m, uint16_t* s) {
                return DownLoadPPPFile2(kLink, t.program, 0, path, t.start, m, s);
            });
        case ZH_FORM_PPP_HSL:
            return stepwise(
                [&](TransferMode m, uint16_t* s) { return DownLoadPPPFileHSL(kLink, t.program, 0, path, m, s); });
        case ZH_FORM_PPP_HSL2:
            return stepwise([&](TransferMode m, uint16_t* s) {
                return DownLoadPPPFileHSL2(kLink, t.program, 0, path, t.start, m, s);
            });
        case ZH_FORM_SCRIPT: {
            uint16_t segment = 0;
            StatusCode rc = DownLoadPPPScript(kLink, t.program, 0, nullptr, ZEL_MODE_FIRST, &segment);
            for (const std::string& each : paths) {
                if (rc != 0) return rc;
                rc = DownLoadPPPScript(kLink, 0, 0, each.c_str(), ZEL_MODE_OPEN, &segment);
                if (rc != 0) return rc;
                do rc = DownLoadPPPScript(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &segment);
                while (rc == ZEL_MORE || rc == ZEL_REPEAT_SEGMENT);
                if (rc != ZEL_SCRIPT_END) return rc;
                rc = DownLoadPPPScript(kLink, 0, 0, nullptr, ZEL_MODE_CLOSE, &segment);
            }
            return rc != 0 ? rc : CloseDownLoadSequence(kLink);
        }
        default: {  // the sequences, request by request
            const bool longSegments = (t.flags & ZH_LONG_SEGMENTS) != 0;
            const std::size_t room = longSegments ? 978 : 122;
            StatusCode rc = designated(t.form) ? OpenWriteGenFile(kLink, kHigh, kMiddle, low, kName)
                                               : OpenDownLoadSequence(kLink, t.program, 0);
            for (std::size_t at = 0, segment = 1; rc == 0; ++segment) {
                const std::size_t count = std::min(room, file.size() - at);
                const auto n = static_cast<uint16_t>(segment);
                const auto c = static_cast<uint16_t>(count);
                rc = longSegments ? WriteDownLoadSegmentLong(kLink, n, c, file.data() + at)
                                  : WriteDownLoadSegment(kLink, n, c, file.data() + at);
                at += count;
                if (count < room) break;
            }
            return rc != 0 ? rc : CloseDownLoadSequence(kLink);
        }
    }
}

// What the controller holds, as UpLoadFile and UpLoadGenFile give it.
Bytes stored(const Zel2HostTransfer& t, uint32_t program) {
    const std::string path = (Folders::root / "files" / "uploaded").string();
    std::remove(path.c_str());
    const StatusCode rc = designated(t.form) ? UpLoadGenFile(kLink, kHigh, kMiddle, t.low, kName, path.c_str())
                                             : UpLoadFile(kLink, program, path.c_str());
    EXPECT_EQ(rc, 0) << "upload of what was stored";
    return readFile(path);
}

struct Row {
    const char* label;
    uint32_t form;
    uint32_t flags;
    uint32_t start;
    std::vector<std::string> files;
};

std::string repeated(const std::string& line, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    return text;
}

const std::string kHeader = "%1234\r\nG1 X10 Y20\r\nM30\r\n";
// A header line, then enough lines to cross several long segments, not ending a line.
const std::string kLong = "%77\r\n" + repeated("N10 G1 X1.5 Y-2.25 F300\r\n", 2400) + "M30";
// Exactly two segments of 122 bytes, the last byte no line feed.
const std::string kTwoChunks = repeated("G0 X0\r\n", 244);
// 122 bytes ending in a line feed.
const std::string kOneChunkLine = repeated("ABCDEFGHIJ", 121) + "\n";
// The carriage return is the first chunk's last byte.
const std::string kCutAtChunkEnd = repeated("x", 118) + "%1\r" + "\nrest\n";
const std::string kMpx = "lead-in%1\r\nG1\r\n%2.05\nG2\nM30\n%300" + repeated("ab\n", 400);

const std::vector<Row> kRows = {
    {"file, header line", ZH_FORM_FILE, 0, 0, {kHeader}},
    {"file, two whole chunks", ZH_FORM_FILE, 0, 0, {kTwoChunks}},
    {"file, one chunk ending a line", ZH_FORM_FILE, 0, 0, {kOneChunkLine}},
    {"file, empty", ZH_FORM_FILE, 0, 0, {""}},
    {"file stepwise, header line", ZH_FORM_FILE_ASYN, 0, 0, {kHeader}},
    {"file stepwise, two whole chunks", ZH_FORM_FILE_ASYN, 0, 0, {kTwoChunks}},
    {"file stepwise, carriage return at the chunk's end", ZH_FORM_FILE_ASYN, 0, 0, {kCutAtChunkEnd}},
    {"file stepwise, long", ZH_FORM_FILE_ASYN, 0, 0, {kLong}},
    {"designated whole", ZH_FORM_GEN_FILE, 0, 0, {kHeader}},
    {"designated stepwise", ZH_FORM_GEN_FILE_ASYN, 0, 0, {kTwoChunks}},
    {"designated stepwise with time-out", ZH_FORM_GEN_FILE_ASYN_TIMEOUT, 0, 0, {kLong}},
    {"part program", ZH_FORM_PPP, 0, 0, {kLong}},
    {"part program, carriage return at the chunk's end", ZH_FORM_PPP, 0, 0, {kCutAtChunkEnd}},
    {"part program from a start position", ZH_FORM_PPP2, 0, 5, {kHeader}},
    {"part program from the last byte", ZH_FORM_PPP2, 0, static_cast<uint32_t>(kHeader.size()), {kHeader}},
    {"long segments", ZH_FORM_PPP_HSL, 0, 0, {kLong}},
    {"long segments from a start position", ZH_FORM_PPP_HSL2, 0, 3, {kLong}},
    {"script of three files", ZH_FORM_SCRIPT, 0, 0, {kHeader, kTwoChunks, "M30\r\n"}},
    {"script, first file empty", ZH_FORM_SCRIPT, 0, 0, {"", kHeader}},
    {"multi-program file", ZH_FORM_MPX, 0, 0, {kMpx}},
    {"multi-program file ending with a bare %", ZH_FORM_MPX, 0, 0, {"%5\nA\n%6\nB%"}},
    {"sequence", ZH_FORM_SEQUENCE, 0, 0, {kHeader}},
    {"sequence, long segments", ZH_FORM_SEQUENCE, ZH_LONG_SEGMENTS, 0, {kLong}},
    {"designated sequence", ZH_FORM_GEN_SEQUENCE, 0, 0, {kTwoChunks}},
};

TEST(Image, EveryFormStoresItsImageAndTheLayerVerifiesIt) {
    uint32_t program = 1000;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        program += 10;
        Zel2HostTransfer t;
        Zel2HostTransferInit(&t);
        t.form = row.form;
        t.flags = row.flags;
        t.start = row.start;
        t.program = program;
        t.high = kHigh;
        t.middle = kMiddle;
        t.low = program & 0xFF;
        t.name = kName;
        t.timeout = 1000;
        std::vector<Bytes> files;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < row.files.size(); ++i) {
            files.push_back(bytesOf(row.files[i]));
            paths.push_back(write("source-" + std::to_string(i), files.back()));
        }
        const Images images = image(t, files);
        ASSERT_EQ(images.refusal, 0) << images.why;
        ASSERT_FALSE(images.targets.empty());

        // The export itself, and what the controller then holds.
        ASSERT_EQ(runExport(t, paths, files.front()), 0);
        for (const TargetImage& target : images.targets) {
            EXPECT_EQ(stored(t, target.program), target.bytes) << "program " << target.program;
            EXPECT_EQ(bytesOfSegments(target, target.segments.size()), target.bytes.size());
        }

        // The layer: a second download of the same file over it is verified.
        std::vector<const char*> pointers;
        for (const std::string& path : paths) pointers.push_back(path.c_str());
        t.path = pointers.front();
        t.paths = pointers.data();
        t.pathCount = row.form == ZH_FORM_SCRIPT ? static_cast<uint32_t>(pointers.size()) : 0;
        Zel2HostOutcome outcome{};
        outcome.size = sizeof outcome;
        ASSERT_EQ(Zel2HostDownload(kLink, &t, nullptr, &outcome), 0) << outcome.message;
        EXPECT_STREQ(outcome.holdsToken, "verified") << outcome.message;
        EXPECT_EQ(outcome.programs, images.targets.size());
        EXPECT_EQ(outcome.readBackKnown, 1u);
        Bytes all;
        for (const TargetImage& target : images.targets)
            all.insert(all.end(), target.bytes.begin(), target.bytes.end());
        EXPECT_EQ(outcome.readBackSize, all.size());
        EXPECT_EQ(outcome.sentSha256, sha256Hex(all));
        EXPECT_STREQ(outcome.readSha256, outcome.sentSha256);
        if (images.targets.size() == 1) {
            EXPECT_EQ(outcome.bytes, all.size());
            EXPECT_EQ(outcome.segments, images.targets.front().segments.size());
        }
        EXPECT_STRNE(outcome.backupPath, "") << "the first download left a program to back up";
    }
}

// The segment limit, counted as the drivers count: the empty last segment and
// the line-feed segment included, per program, after a start position's skip.
TEST(Image, TransfersPastTheSegmentLimitAreRefused) {
    constexpr std::size_t kChunk = 122;
    constexpr std::size_t kMost = kMostSegments;
    struct Case {
        const char* label;
        uint32_t form;
        uint32_t start;
        std::vector<Bytes> files;
        bool refused;
        uint32_t flags = 0;
    };
    auto sized = [](std::size_t bytes, uint8_t last) {
        Bytes file(bytes, 'x');
        if (bytes > 0) file.back() = last;
        return file;
    };
    const std::vector<Case> cases = {
        // 65,534 full chunks and a short one: the line feed would be segment 65,536.
        {"file without a final line feed", ZH_FORM_FILE, 0, {sized((kMost - 1) * kChunk + 1, 'x')}, true},
        {"file with a final line feed", ZH_FORM_FILE, 0, {sized((kMost - 1) * kChunk + 1, '\n')}, false},
        {"stepwise file without a final line feed", ZH_FORM_FILE_ASYN, 0, {sized((kMost - 1) * kChunk + 1, 'x')}, true},
        // A size that is a multiple of the chunk still sends an empty last segment.
        {"designated, whole chunks", ZH_FORM_GEN_FILE, 0, {sized(kMost * kChunk, 'x')}, true},
        {"designated, one byte less", ZH_FORM_GEN_FILE, 0, {sized(kMost * kChunk - 1, 'x')}, false},
        {"part program", ZH_FORM_PPP, 0, {sized(kMost * kChunk, 'x')}, true},
        {"part program after a skip", ZH_FORM_PPP2, 11, {sized(kMost * kChunk + 9, 'x')}, false},
        {"part program after a shorter skip", ZH_FORM_PPP2, 10, {sized(kMost * kChunk + 9, 'x')}, true},
        {"long segments", ZH_FORM_PPP_HSL, 0, {sized(kMost * 975 - 1, 'x')}, false},
        {"long segments, whole chunks", ZH_FORM_PPP_HSL, 0, {sized(kMost * 975, 'x')}, true},
        // Each file of a script ends with a short segment of its own.
        {"script", ZH_FORM_SCRIPT, 0, {sized(kChunk * (kMost / 2), 'x'), sized(kChunk * (kMost / 2), 'x')}, true},
        {"script, one file shorter",
         ZH_FORM_SCRIPT,
         0,
         {sized(kChunk * (kMost / 2), 'x'), sized(kChunk * (kMost / 2 - 1), 'x')},
         false},
        {"sequence, long segments", ZH_FORM_SEQUENCE, 0, {sized(kMost * 978, 'x')}, true, ZH_LONG_SEGMENTS},
        {"sequence, long segments, one byte less",
         ZH_FORM_SEQUENCE,
         0,
         {sized(kMost * 978 - 1, 'x')},
         false,
         ZH_LONG_SEGMENTS},
    };
    for (const Case& c : cases) {
        Zel2HostTransfer t;
        Zel2HostTransferInit(&t);
        t.form = c.form;
        t.start = c.start;
        t.flags = c.flags;
        const Images images = image(t, c.files);
        EXPECT_EQ(images.refusal, c.refused ? ZEL_ERR_TOO_MANY_SEGMENTS : 0) << c.label << ": " << images.why;
        if (!c.refused) {
            EXPECT_LE(images.targets.front().segments.size(), kMost) << c.label;
        }
    }

    // Multi-program files: the limit holds for each program, the line feed of the last included.
    const std::string full = std::string((kMost - 1) * kChunk + 121, 'y');
    Zel2HostTransfer t;
    Zel2HostTransferInit(&t);
    t.form = ZH_FORM_MPX;
    EXPECT_EQ(image(t, std::vector<Bytes>{bytesOf("%1\n" + full + "%2\n" + full)}).refusal, ZEL_ERR_TOO_MANY_SEGMENTS);
    EXPECT_EQ(image(t, std::vector<Bytes>{bytesOf("%1\n" + full + "%2\nshort")}).refusal, 0);
}

TEST(Image, ArgumentsThatCannotWorkAreRefusedBeforeAnythingIsSent) {
    Zel2HostTransfer t;
    Zel2HostTransferInit(&t);
    t.form = ZH_FORM_PPP2;
    const std::vector<Bytes> file = {bytesOf(std::string(255, 'a'))};
    t.start = 256;
    EXPECT_EQ(image(t, file).refusal, ZEL_ERR_ARGUMENT);
    t.start = 255;
    ASSERT_EQ(image(t, file).refusal, 0);
    EXPECT_EQ(image(t, file).targets.front().bytes, bytesOf("a"));

    t.form = ZH_FORM_MPX;
    t.start = 0;
    EXPECT_EQ(image(t, std::vector<Bytes>{bytesOf("no program here\n")}).refusal, ZEL_ERR_ARGUMENT);
    EXPECT_EQ(image(t, std::vector<Bytes>{bytesOf("%" + std::string(122, '1') + "\nG1\n")}).refusal, ZEL_ERR_ARGUMENT);
    EXPECT_EQ(image(t, std::vector<Bytes>{bytesOf("%429496729.6\nG1\n")}).refusal, ZEL_ERR_ARGUMENT);

    // Through the layer: refused with nothing sent, so the earlier program stays and no backup is taken.
    const std::string path = write("refused", file.front());
    const Bytes earlier = bytesOf("%9\nearlier\n");
    const std::string earlierPath = write("earlier", earlier);
    ASSERT_EQ(DownLoadGenFile(kLink, kHigh, kMiddle, 9, kName, earlierPath.c_str()), 0);
    Zel2HostTransfer refused;
    Zel2HostTransferInit(&refused);
    refused.form = ZH_FORM_GEN_FILE_ASYN;
    refused.high = kHigh;
    refused.middle = kMiddle;
    refused.low = 9;
    refused.name = kName;
    refused.path = path.c_str();
    refused.start = 3;  // the designated forms take no start position
    Zel2HostOutcome outcome{};
    outcome.size = sizeof outcome;
    EXPECT_EQ(Zel2HostDownload(kLink, &refused, nullptr, &outcome), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(outcome.stage, static_cast<uint32_t>(ZH_STAGE_CHECK));
    EXPECT_STREQ(outcome.backupPath, "");
    EXPECT_EQ(stored(refused, 0), earlier);
}

}  // namespace
}  // namespace zel2host
