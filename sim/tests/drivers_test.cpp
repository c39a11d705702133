// The library's drivers against the simulator under the fault plan in
// driver-faults.plan, named in ZEL2_SIM_FAULTS before the first call: each
// case has a link of its own, and checks the result, its phase mark and what
// the controller kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "support.hpp"
#include "zel2.h"

namespace zelsim::test {
namespace {

class DriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        setEnvironment("ZEL2_SIM_FAULTS", ZEL2_DRIVER_FAULTS, false);
        folder_ = freshFolder();
        setEnvironment("ZEL2_SIM_DIR", folder_.string(), false);
        controller_ = std::getenv("ZEL2_SIM_DIR");
    }
    std::string local(const std::string& name) const { return (folder_ / ("local-" + name)).string(); }
    std::optional<Bytes> kept(uint32_t program) const {
        const auto path = controller_ / std::to_string(program);
        if (!std::filesystem::exists(path)) return std::nullopt;
        return readFile(path);
    }
    static uint32_t program(LinkHandle link) { return 1000 + link; }

    std::filesystem::path folder_;
    std::filesystem::path controller_;
};

// Three segments: 122, 122 and 56 bytes, the last ending with a line feed.
const Bytes kProgram = text("%1\r\n") + Bytes(294, 'x') + text("\r\n");
const Bytes kTwoSegments(kProgram.begin(), kProgram.begin() + 244);

StatusCode mark(uint8_t phase, StatusCode code) { return static_cast<StatusCode>(phase << 8 | code); }

TEST_F(DriversTest, WholeFileDownloads) {
    const struct {
        LinkHandle link;
        StatusCode result;
        std::optional<Bytes> kept;
    } cases[] = {
        {11, mark(PHASE_SEGMENT, 0x24), kTwoSegments},  // the close after the failure keeps what came
        {12, mark(PHASE_SEGMENT, ZEL_ERR_SEGMENT), kTwoSegments},
        {13, mark(PHASE_SEGMENT, 0x8010), std::nullopt},  // the close is lost with the link
        {14, mark(PHASE_OPEN_DOWNLOAD, 0x23), std::nullopt},
        {15, mark(PHASE_CLOSE_DOWNLOAD, 0x8011), kProgram},
        {16, ZEL_OK, kProgram},
        {17, ZEL_OK, kProgram},
    };
    writeFile(local("program.txt"), kProgram);
    for (const auto& c : cases) {
        EXPECT_EQ(DownLoadFile(c.link, program(c.link), local("program.txt").c_str()), c.result) << c.link;
        EXPECT_EQ(kept(program(c.link)), c.kept) << c.link;
    }
}

TEST_F(DriversTest, WholeFileUploads) {
    const struct {
        LinkHandle link;
        StatusCode result;
    } cases[] = {
        {21, mark(PHASE_UPLOAD_SEGMENT, ZEL_ERR_REPLY)},
        {22, mark(PHASE_UPLOAD_SEGMENT, ZEL_ERR_REPLY)},
        {23, mark(PHASE_UPLOAD_SEGMENT, 0x24)},
        {24, mark(PHASE_OPEN_UPLOAD, 0x20)},
        {25, mark(PHASE_UPLOAD_SEGMENT, 0x8011)},
    };
    for (const auto& c : cases) {
        writeFile(controller_ / std::to_string(program(c.link)), kProgram);
        const std::string back = local(std::to_string(c.link));
        EXPECT_EQ(UpLoadFile(c.link, program(c.link), back.c_str()), c.result) << c.link;
        // Never more than the segments delivered before the failure.
        const Bytes got = readFile(back);
        EXPECT_LE(got.size(), 244u) << c.link;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), kProgram.begin())) << c.link << ": " << got.size() << " bytes";
        EXPECT_EQ(kept(program(c.link)), kProgram) << c.link;
    }
}

// Calls in ZEL_MODE_CONTINUE until one returns anything but ZEL_MORE (or, for
// the part-program downloads, ZEL_REPEAT_SEGMENT); the last result and the
// number of those results seen.
struct Steps {
    StatusCode result;
    int more = 0;
    int repeats = 0;
};
Steps drive(const std::function<StatusCode(TransferMode)>& call) {
    Steps run{call(ZEL_MODE_FIRST)};
    for (int calls = 0; (run.result == ZEL_MORE || run.result == ZEL_REPEAT_SEGMENT) && calls < 100; ++calls) {
        (run.result == ZEL_MORE ? run.more : run.repeats)++;
        run.result = call(ZEL_MODE_CONTINUE);
    }
    return run;
}

TEST_F(DriversTest, StepwiseTransfers) {
    writeFile(local("program.txt"), kProgram);
    uint16_t segment = 0;
    const Steps down = drive([&](TransferMode mode) {
        return DownLoadFileAsyn(31, program(31), local("program.txt").c_str(), mode, &segment);
    });
    EXPECT_EQ(down.result, mark(PHASE_SEGMENT, 0x27));
    EXPECT_EQ(down.more, 1);  // segment 1 went, segment 2 was refused

    for (LinkHandle link : {32u, 33u}) {
        writeFile(controller_ / std::to_string(program(link)), kProgram);
        const std::string back = local(std::to_string(link));
        const Steps up =
            drive([&](TransferMode mode) { return UpLoadFileAsyn(link, program(link), back.c_str(), mode, &segment); });
        EXPECT_EQ(up.result, mark(PHASE_UPLOAD_SEGMENT, ZEL_ERR_REPLY)) << link;
        EXPECT_EQ(up.more, 1) << link;
        EXPECT_EQ(readFile(back), Bytes(kProgram.begin(), kProgram.begin() + 122)) << link;
    }
}

TEST_F(DriversTest, PartProgramDownloads) {
    writeFile(local("program.txt"), kProgram);
    const Bytes withoutHeader(kProgram.begin() + 4, kProgram.end());
    uint16_t segment = 0;
    // The controller asks for segment 2 again: one resend, and the program whole.
    const Steps resent = drive([&](TransferMode mode) {
        return DownLoadPPPFile(41, program(41), 0, local("program.txt").c_str(), mode, &segment);
    });
    EXPECT_EQ(resent.result, ZEL_OK);
    EXPECT_EQ(resent.repeats, 1);
    EXPECT_EQ(kept(program(41)), withoutHeader);

    const Steps lost = drive([&](TransferMode mode) {
        return DownLoadPPPFile(42, program(42), 0, local("program.txt").c_str(), mode, &segment);
    });
    EXPECT_EQ(lost.result, mark(PHASE_SEGMENT, 0x8010));
    EXPECT_EQ(lost.more, 2);

    writeFile(local("two.txt"), text("%12\nN1\n%13\nN2\n"));
    EXPECT_EQ(DownLoadFileMpx(51, local("two.txt").c_str()), mark(PHASE_SEGMENT, 0x23));
    EXPECT_EQ(kept(130), std::nullopt);  // the second program was not begun
}

TEST_F(DriversTest, ServicesAndObjects) {
    DirectoryRecord record{};
    uint16_t count = 0;
    ASSERT_EQ(OpenDirectory(61, &record, 0, &count), ZEL_OK);
    EXPECT_EQ(Directory(61, &record, &count), 0x8012);

    writeFile(controller_ / std::to_string(program(62)), kProgram);
    EXPECT_EQ(ZelDeleteFile(62, program(62)), 0x27);
    EXPECT_EQ(kept(program(62)), kProgram);  // a refused delete deletes nothing

    // An object reply cut short reads as zeros past its end.
    const uint8_t values[4] = {1, 2, 3, 4};
    ASSERT_EQ(WriteVarH(63, 9, 1, values), ZEL_OK);
    uint8_t read[4] = {9, 9, 9, 9};
    EXPECT_EQ(ReadVarH(63, 9, 1, read, ZEL_STEP_BOTH), ZEL_OK);
    EXPECT_EQ(Bytes(read, read + 4), Bytes(4, 0));
    EXPECT_EQ(ReadVarH(63, 9, 1, read, ZEL_STEP_BOTH), ZEL_OK);
    EXPECT_EQ(Bytes(read, read + 4), Bytes(values, values + 4));

    MessageRecord iden{};
    EXPECT_EQ(ReadIden(64, &iden), 0x8011);
    EXPECT_EQ(ReadIden(64, &iden), ZEL_OK);
}

}  // namespace
}  // namespace zelsim::test
