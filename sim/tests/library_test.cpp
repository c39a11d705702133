// The library against the simulator: the calls a host makes, through the
// real transport binding, with the simulator's libtravex.so in the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controller.hpp"
#include "support.hpp"
#include "zel2.h"

namespace zelsim::test {
namespace {

// Gives each test a fresh folder for its local files and finds the folder in which the simulator
// keeps the controller's programs, so a test can compare what the library reports with what was
// stored.
class LibraryTest : public ::testing::Test {
protected:
    // Each test runs in a process of its own under CTest; the simulator reads
    // its folder at the first call, so this one serves the whole process.
    void SetUp() override {
        // Counted before the test body runs, so a test that sees 1 is the first in its process.
        ++testsInProcess;
        folder_ = freshFolder();
        setEnvironment("ZEL2_SIM_DIR", folder_.string(), false);
        // Read back rather than copied from folder_: if an earlier test in this process has set
        // the variable, the simulator goes on using that folder.
        controller_ = std::getenv("ZEL2_SIM_DIR");
    }
    // A local file's path as the library takes it.
    std::string local(const std::string& name) const { return (folder_ / ("local-" + name)).string(); }
    Bytes stored(const std::string& name) const { return readFile(controller_ / name); }

    // With one test a process this is also the controller's folder; the "local-" prefix then keeps
    // "local-41.txt" apart from the stored program "41".
    std::filesystem::path folder_;
    std::filesystem::path controller_;
    static constexpr LinkHandle kLink = 3;
    static inline int testsInProcess = 0;
};

TEST_F(LibraryTest, CommandsAndIdentification) {
    MessageRecord record{};
    ASSERT_EQ(ReadIden(kLink, &record), ZEL_OK);
    // The capacity includes the two bytes of the length word: 24 message bytes and 2 make 26.
    EXPECT_EQ(record.capacity, 26);
    ASSERT_EQ(record.length, 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.message + 2)), "ZEL2 SIMULATOR");
    EXPECT_EQ(record.message[22], kLink);

    EXPECT_EQ(StopPLC(kLink), ZEL_OK);
    // With the PLC stopped the start is refused by a negative reply; after InitPLC the same call
    // goes through.
    EXPECT_EQ(StartNC(kLink), ZEL_ERR_NEGATIVE);
    EXPECT_EQ(InitPLC(kLink, 0x2A), ZEL_OK);
    EXPECT_EQ(StartNC(kLink), ZEL_OK);
    EXPECT_EQ(StopNC(kLink), ZEL_OK);
    EXPECT_EQ(InitNC(kLink), ZEL_OK);
    EXPECT_EQ(Restitution(kLink), ZEL_OK);
}

TEST_F(LibraryTest, WholeFileTransfersOfNumberedAndGenericFiles) {
    const Bytes program = text("%41\r\n") + Bytes(300, 'x') + text("\r\n");
    writeFile(local("41.txt"), program);
    ASSERT_EQ(DownLoadFile(kLink, 41, local("41.txt").c_str()), ZEL_OK);
    // The whole-file download stores the header line too, unlike the stepwise and part-program
    // downloads below.
    EXPECT_EQ(stored("41"), program);
    ASSERT_EQ(UpLoadFile(kLink, 41, local("41-back.txt").c_str()), ZEL_OK);
    EXPECT_EQ(readFile(local("41-back.txt")), program);
    // The header line comes from the first block, then the program as stored.
    ASSERT_EQ(UpLoadFileNumber(kLink, 41, local("41-number.txt").c_str()), ZEL_OK);
    EXPECT_EQ(readFile(local("41-number.txt")), text("%41\r\n") + program);
    // The high byte carries the phase in which the transfer failed and the low byte the code;
    // DeleteGenFile further down returns the same code without a phase.
    EXPECT_EQ(UpLoadFile(kLink, 42, local("42.txt").c_str()), 0x3D00 | kNotFound);

    ASSERT_EQ(DownLoadGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT", local("41.txt").c_str()), ZEL_OK);
    // The stored name is built from the three numbers as two hex digits each, so 0x12 shows as 12,
    // and then the file name.
    EXPECT_EQ(stored("gen-12-01-07-TOOLS.TXT"), program);
    ASSERT_EQ(UpLoadGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT", local("gen-back.txt").c_str()), ZEL_OK);
    EXPECT_EQ(readFile(local("gen-back.txt")), program);
    EXPECT_EQ(DeleteGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT"), ZEL_OK);
    EXPECT_EQ(DeleteGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT"), kNotFound);
    // A name with a path step in it is refused, so it cannot lead out of the controller's folder.
    EXPECT_EQ(DownLoadGenFile(kLink, 0x12, 1, 7, "../TOOLS.TXT", local("41.txt").c_str()), 0x3A00 | kBadName);
}

TEST_F(LibraryTest, StepwiseTransfersMoveOneSegmentPerCall) {
    const Bytes program = text("%43\r\n") + Bytes(250, 'y') + text("\r\n");
    writeFile(local("43.txt"), program);
    uint16_t segment = 0;
    // The first call begins the transfer and the others continue it with the same arguments and
    // the same segment variable, until the result is no longer ZEL_MORE. An error ends the loop as
    // well, hence the check after it.
    StatusCode code = DownLoadFileAsyn(kLink, 43, local("43.txt").c_str(), ZEL_MODE_FIRST, &segment);
    int calls = 1;
    for (; code == ZEL_MORE; ++calls)
        code = DownLoadFileAsyn(kLink, 43, local("43.txt").c_str(), ZEL_MODE_CONTINUE, &segment);
    ASSERT_EQ(code, ZEL_OK);
    EXPECT_GE(calls, 3);
    EXPECT_EQ(stored("43"), Bytes(program.begin() + 5, program.end()));  // without its header line

    code = UpLoadFileAsyn(kLink, 43, local("43-back.txt").c_str(), ZEL_MODE_FIRST, &segment);
    while (code == ZEL_MORE)
        code = UpLoadFileAsyn(kLink, 43, local("43-back.txt").c_str(), ZEL_MODE_CONTINUE, &segment);
    ASSERT_EQ(code, ZEL_OK);
    EXPECT_EQ(readFile(local("43-back.txt")), stored("43"));
    // The 252 stored bytes come back as segments of 122, 122 and 8, so the last number is 3.
    EXPECT_EQ(segment, 3);
}

TEST_F(LibraryTest, LongSegmentsAndPartProgramDownloads) {
    const Bytes long_data(978, 'L');
    // Open, segments from number 1, close: the order matters, since the stored file is looked at
    // after the close has made the controller keep it.
    ASSERT_EQ(OpenDownLoadSequence(kLink, 44, 0), ZEL_OK);
    ASSERT_EQ(WriteDownLoadSegmentLong(kLink, 1, 978, long_data.data()), ZEL_OK);
    ASSERT_EQ(CloseDownLoadSequenceTimeOut(kLink, 1000), ZEL_OK);
    EXPECT_EQ(stored("44"), long_data);

    const Bytes program = text("%45\r\n") + Bytes(2000, 'p') + text("\r\n");
    writeFile(local("45.txt"), program);
    uint16_t segment = 0;
    StatusCode code = DownLoadPPPFileHSL(kLink, 45, 0, local("45.txt").c_str(), ZEL_MODE_FIRST, &segment);
    // A request to resend is answered by calling again in the same mode; the driver, not this
    // loop, sends the segment once more.
    while (code == ZEL_MORE || code == ZEL_REPEAT_SEGMENT)
        code = DownLoadPPPFileHSL(kLink, 45, 0, local("45.txt").c_str(), ZEL_MODE_CONTINUE, &segment);
    ASSERT_EQ(code, ZEL_OK);
    EXPECT_EQ(stored("45"), Bytes(program.begin() + 5, program.end()));
}

TEST_F(LibraryTest, PartProgramDownloadResendsTheSegmentAskedForAgain) {
    // The simulator takes its settings at the first call of the process, so after another test the
    // variable set below would come too late.
    if (testsInProcess > 1) GTEST_SKIP() << "the simulator's settings need a process of their own";
    setEnvironment("ZEL2_SIM_REPEAT", "2", true);
    const Bytes program = text("%46\r\n") + Bytes(400, 'r') + text("\r\n");
    writeFile(local("46.txt"), program);
    uint16_t segment = 0;
    int repeats = 0;
    StatusCode code = DownLoadPPPFile(kLink, 46, 0, local("46.txt").c_str(), ZEL_MODE_FIRST, &segment);
    for (; code == ZEL_MORE || code == ZEL_REPEAT_SEGMENT;) {
        // Counted before the next call overwrites the code.
        repeats += code == ZEL_REPEAT_SEGMENT;
        code = DownLoadPPPFile(kLink, 46, 0, local("46.txt").c_str(), ZEL_MODE_CONTINUE, &segment);
    }
    ASSERT_EQ(code, ZEL_OK);
    EXPECT_EQ(repeats, 1);
    // Equal bytes show that the segment sent twice was stored once.
    EXPECT_EQ(stored("46"), Bytes(program.begin() + 5, program.end()));

    // The whole-file download takes the request to resend as a failure.
    EXPECT_EQ(DownLoadFile(kLink, 46, local("46.txt").c_str()), 0x3B00 | ZEL_REPEAT_SEGMENT);
}

TEST_F(LibraryTest, ObjectsRoundTripThroughTheAccessors) {
    uint8_t tools[56];
    // The values 1 to 56 are distinct and not zero, so a swapped or unfilled byte shows in the
    // comparison.
    for (int i = 0; i < 56; ++i) tools[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(WriteTool(kLink, 7, 2, tools), ZEL_OK);
    uint8_t back[56] = {};
    ASSERT_EQ(ReadTool(kLink, 7, 2, back, ZEL_STEP_BOTH), ZEL_OK);
    EXPECT_EQ(Bytes(back, back + 56), Bytes(tools, tools + 56));
    // The same read in two calls, one sending the request and one fetching the reply. Tool 8 is
    // the second of the two written from 7 on, 28 bytes each; back still holds tool 7 at its
    // start, so a reply that never arrived would fail the check.
    ASSERT_EQ(ReadTool(kLink, 8, 1, back, ZEL_STEP_REQUEST), ZEL_OK);
    ASSERT_EQ(ReadTool(kLink, 8, 1, back, ZEL_STEP_REPLY), ZEL_OK);
    EXPECT_EQ(Bytes(back, back + 28), Bytes(tools + 28, tools + 56));

    const uint8_t axes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(WriteObjectVarious4(kLink, 0x30, 0, 2, axes), ZEL_OK);
    uint8_t axesBack[8] = {};
    ASSERT_EQ(ReadObjectAxis4(kLink, 0x30, 0, 2, axesBack, ZEL_STEP_BOTH), ZEL_OK);
    EXPECT_EQ(Bytes(axesBack, axesBack + 8), Bytes(axes, axes + 8));
    EXPECT_EQ(WriteObjectGr36(kLink, 0x93, 0, 1, tools), ZEL_ERR_NEGATIVE);  // H variables are 4 bytes

    const uint8_t ladder[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // Three values of two bytes from number 10 on: 10 holds 11 22, 11 holds 33 44 and 12 holds 55
    // 66.
    ASSERT_EQ(WriteLadderVar(kLink, 0x2041, 10, 3, ladder), ZEL_OK);
    uint8_t ladderBack[6] = {};
    ASSERT_EQ(ReadLadderVar(kLink, 0x2041, 10, 3, ladderBack, ZEL_STEP_BOTH), ZEL_OK);
    EXPECT_EQ(Bytes(ladderBack, ladderBack + 6), Bytes(ladder, ladder + 6));
    // Items: object number as the host holds it (low byte first), type, letter.
    const uint8_t items[8] = {12, 0, 0x20, 'A', 10, 0, 0x20, 'A'};
    uint8_t list[125] = {};
    // Each item takes four bytes; 0x20 and 'A' (0x41) together are the 0x2041 used above.
    ASSERT_EQ(ReadLadderList(kLink, 2, items, list, ZEL_STEP_BOTH), ZEL_OK);
    // The answers follow the order of the items, number 12 before number 10, and the zero after
    // them shows that nothing more was written.
    EXPECT_EQ(Bytes(list, list + 5), hex("55 66 11 22 00"));
}

TEST_F(LibraryTest, ServicesSeeTheStoredPrograms) {
    for (uint32_t n = 100; n < 120; ++n) writeFile(controller_ / std::to_string(n), text("%\r\nN1\r\n"));
    DirectoryRecord record{};
    uint16_t count = 0;
    ASSERT_EQ(OpenDirectory(kLink, &record, 100, &count), ZEL_OK);
    // The 20 programs do not fit one reply: the open returns the first 15, and the next call goes
    // on from there with the other 5.
    EXPECT_EQ(count, 15);
    EXPECT_EQ(record.entries[0], 100);
    ASSERT_EQ(Directory(kLink, &record, &count), ZEL_OK);
    EXPECT_EQ(count, 5);
    // Entries lie 8 places apart, so the fifth of this reply, program 119, is at 4 * 8 = 32.
    EXPECT_EQ(record.entries[32], 119);
    EXPECT_EQ(CloseDirectory(kLink), ZEL_OK);

    ASSERT_EQ(WriteBloc(kLink, 100, 1, 0, "N2 G0"), ZEL_OK);
    char text[121] = {};
    ASSERT_EQ(ReadBloc(kLink, 100, 1, 0, text), ZEL_OK);
    // The block was written without a line end and reads back with one.
    EXPECT_STREQ(text, "N2 G0\n");
    EXPECT_EQ(ZelDeleteFile(kLink, 100), ZEL_OK);
    EXPECT_EQ(ZelDeleteFile(kLink, 100), kNotFound);

    uint32_t before = 0, after = 0;
    ASSERT_EQ(ReadMemoryFree(kLink, &before, 0), ZEL_OK);
    ASSERT_EQ(MemoryReserve(kLink, 1000, 0), ZEL_OK);
    ASSERT_EQ(ReadMemoryFree(kLink, &after, 0), ZEL_OK);
    // The difference is compared because the free total itself depends on the simulator.
    EXPECT_EQ(before - after, 1000u);
    EXPECT_EQ(MemoryReserve(kLink, 0, 0), ZEL_OK);
}

}  // namespace
}  // namespace zelsim::test
