// The library allocates nothing: each family's exports run, main paths and
// failures, while every allocation whose caller lies in libzel2.so is
// counted. The C library's own allocations (a FILE and its buffer) come from
// inside the C library and do not count.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_travex.h"
#include "no_heap/allocation_counter.hpp"
#include "zel2.h"

using test::allocationsFrom;

namespace {

// Finds the base address of libzel2.so by asking the loader for the address of its export InitPLC
// and handing that to moduleOf. The static is filled on the first call and kept, a null result
// included, so later tests reuse the same answer.
const void* library() {
    static const void* base = [] {
        // RTLD_NOLOAD makes dlopen return null when the library is not already in the process,
        // instead of loading it. The address found is therefore that of the copy this program is
        // running against.
        void* handle = dlopen("libzel2.so", RTLD_NOW | RTLD_NOLOAD);
        void* code = handle != nullptr ? dlsym(handle, "InitPLC") : nullptr;
        return code != nullptr ? test::moduleOf(code) : nullptr;
    }();
    return base;
}

// The folder CTest names, else the system's temporary folder, never the
// current one: a run by hand must leave nothing in the tree it starts from.
std::string tmpPath(const char* name) {
    // An empty variable counts as unset. An empty path joined with the file name would be relative
    // and so land in the current folder.
    const char* dir = std::getenv("ZEL2_TEST_TMP");
    const std::filesystem::path folder =
        dir != nullptr && *dir != 0 ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    // The prefix marks the files of this suite: "source.nc" becomes "no-heap-source.nc" in the
    // chosen folder. The same name gives the same path on each run, so a later run overwrites the
    // file.
    return (folder / (std::string("no-heap-") + name)).string();
}

// A small part program: a header line and a few blocks.
std::string program(const char* name, const char* text) {
    const std::string path = tmpPath(name);
    // Binary mode keeps the \r\n line ends exactly as the caller wrote them.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(text, f);
    std::fclose(f);
    return path;
}

// Fixture for the tests below. They prepare buffers, strings and files first, then make the
// library calls inside allocationsFrom and compare the count. The calls' own results are cast to
// void, because a refused or failed call must allocate as little as a successful one.
class NoHeap : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. Without a module to watch, a
        // count of 0 would prove nothing.
        ASSERT_NE(library(), nullptr);
        fake_reset();
        fake_record(0);
    }
};

// The counter itself: it sees this program's own allocation, and only while on.
TEST_F(NoHeap, TheCounterSeesAnAllocationOfTheModuleItWatches) {
    // The address of library() lies in the test program itself, so this test watches a different
    // module from the tests that follow.
    const void* self = test::moduleOf(reinterpret_cast<const void*>(&library));
    const std::size_t n = allocationsFrom(self, [] {
        // The volatile pointer keeps the compiler from dropping a malloc and free pair whose block
        // is never used, which would leave nothing to count.
        void* volatile block = std::malloc(24);
        std::free(block);
    });
    // One malloc and one free give 1, so releasing a block does not add to the count.
    EXPECT_EQ(n, 1u);
    void* volatile after = std::malloc(24);
    std::free(after);
    // A second stop gives the old count again; it is startCounting that goes back to 0.
    EXPECT_EQ(test::stopCounting(), 1u);  // the allocation after the stop is not counted
}

// Takes both the accepted and the refused way through the accessors: ReadVarH with 4 objects and
// with 5, one over its limit, and ReadLadderList with 20 items and with 21. The 128-byte buffer
// covers the 80 bytes of 20 items as well as the 125 data bytes a ladder list reply can bring.
TEST_F(NoHeap, ObjectRequestsAndAccessors) {
    uint8_t data[128] = {};
    MessageRecord record{};
    const std::size_t n = allocationsFrom(library(), [&] {
        (void)ReadObjectReq(1, 0x93, 1, 2);
        (void)ReadObjectSpecReq(1, 0x20, 'A', 1, 2);
        (void)ReadObjectResp(1, data, 8);
        (void)WriteObjectReq(1, 0x93, 1, 1, data, 4);
        (void)WriteObjectSpecReq(1, 0x20, 'B', 1, 1, data, 4);
        (void)WriteObjectResp(1, &record);
        (void)ReadVarH(1, 1, 4, data, ZEL_STEP_BOTH);
        (void)ReadVarH(1, 1, 5, data, ZEL_STEP_BOTH);
        (void)ReadTool(1, 1, 1, data, ZEL_STEP_REQUEST);
        (void)ReadTool(1, 1, 1, data, ZEL_STEP_REPLY);
        (void)InterpoState(1, 1, 1, data, ZEL_STEP_BOTH);
        (void)ReadObjectGr36(1, 0x40, 1, 1, data, ZEL_STEP_BOTH);
        (void)ReadObjectVarious4(1, 0x41, 1, 4, data, ZEL_STEP_BOTH);
        (void)ReadObjectVarious2(1, 0x42, data, ZEL_STEP_BOTH);
        (void)ReadEndBlocDim(1, 1, 1, data, ZEL_STEP_BOTH);
        (void)ReadProgStatus(1, 1, 1, data, ZEL_STEP_BOTH);
        (void)ReadLadderVar(1, 0x2041, 1, 4, data, ZEL_STEP_BOTH);
        (void)WriteVarH(1, 1, 4, data);
        (void)WriteTool(1, 1, 1, data);
        (void)WriteObjectGr36(1, 0x40, 1, 1, data);
        (void)WriteObjectVarious4(1, 0x41, 1, 4, data);
        (void)WriteObjectVarious2(1, 0x42, data);
        (void)WriteLadderVar(1, 0x2042, 1, 4, data);
        (void)ReadLadderList(1, 20, data, data, ZEL_STEP_BOTH);
        (void)ReadLadderList(1, 21, data, data, ZEL_STEP_BOTH);
    });
    EXPECT_EQ(n, 0u);
}

// The calls follow one another whatever the earlier ones returned, so a failed OpenDirectory does
// not keep Directory and CloseDirectory from running.
TEST_F(NoHeap, Services) {
    DirectoryRecord directory{};
    MessageRecord record{};
    uint16_t count = 0;
    uint32_t free = 0;
    char block[128] = {};
    const std::size_t n = allocationsFrom(library(), [&] {
        (void)OpenDirectory(1, &directory, 0, &count);
        (void)Directory(1, &directory, &count);
        (void)CloseDirectory(1);
        (void)ReadIden(1, &record);
        (void)InitPLC(1, 1);
        (void)StopPLC(1);
        (void)StartPLC(1);
        (void)InitNC(1);
        (void)StopNC(1);
        (void)StartNC(1);
        (void)Restitution(1);
        (void)ZelDeleteFile(1, 1234);
        (void)DeleteGenFile(1, 3, 2, 1, "NAME");
        (void)ReadMemoryFree(1, &free, 0);
        (void)MemoryReserve(1, 1, 2);
        (void)ReadBloc(1, 1234, 0, 0, block);
        (void)WriteBloc(1, 1234, 0, 0, "N10 G01");
    });
    EXPECT_EQ(n, 0u);
}

// The buffer has 978 bytes because WriteDownLoadSegmentLong is told to send that many; a smaller
// one would be read past its end. The sequence functions are also called with a null name, in
// OpenReadGenFileTimeOut.
TEST_F(NoHeap, Sequences) {
    uint8_t data[978] = {};
    uint16_t number = 1, bytes = 0;
    const std::size_t n = allocationsFrom(library(), [&] {
        (void)OpenDownLoadSequence(1, 1234, 0);
        (void)OpenWriteGenFile(1, 3, 2, 1, "NAME");
        (void)WriteDownLoadSegment(1, 1, 122, data);
        (void)WriteDownLoadSegmentLong(1, 2, 978, data);
        (void)CloseDownLoadSequence(1);
        (void)CloseDownLoadSequenceTimeOut(1, 5);
        (void)OpenUpLoadSequence(1, 1234);
        (void)OpenReadGenFile(1, 3, 2, 1, "NAME");
        (void)OpenReadGenFileTimeOut(1, 3, 2, 1, nullptr, 5);
        (void)ReadUpLoadSegReq(1, &number);
        (void)ReadUpLoadSegResp(1, &number, &bytes, data);
        (void)ReadUpLoadSegment(1, &number, &bytes, data);
        (void)CloseUpLoadSequence(1);
        (void)IncUINT16(&number);
    });
    EXPECT_EQ(n, 0u);
}

// The strings stay in this scope because in and out point into them for the whole run. The path
// that does not exist takes DownLoadFile through its failure to open the source.
TEST_F(NoHeap, WholeFileAndStepwiseTransfers) {
    const std::string source = program("source.nc", "%1234\r\nN10 G01 X1\r\nN20 G01 X2\r\n");
    const std::string target = tmpPath("target.nc");
    const char* in = source.c_str();
    const char* out = target.c_str();
    const std::size_t n = allocationsFrom(library(), [&] {
        (void)DownLoadFile(1, 1234, in);
        (void)DownLoadGenFile(1, 3, 2, 1, "NAME", in);
        (void)DownLoadFile(1, 1234, "/nonexistent/file");
        (void)UpLoadFile(1, 1234, out);
        (void)UpLoadFileNumber(1, 1234, out);
        (void)UpLoadGenFile(1, 3, 2, 1, "NAME", out);
        uint16_t segment = 0;
        // All six functions get the first mode before any of them gets the next, so each is called
        // while the others have been started on the same link. They share one segment variable,
        // which carries over from mode to mode.
        for (TransferMode mode : {ZEL_MODE_FIRST, ZEL_MODE_CONTINUE, ZEL_MODE_ABORT}) {
            (void)DownLoadFileAsyn(1, 1234, in, mode, &segment);
            (void)DownLoadGenFileAsyn(1, 3, 2, 1, "NAME", in, mode, &segment);
            (void)DownLoadGenFileAsynTimeOut(1, 3, 2, 1, "NAME", in, mode, &segment, 5);
            (void)UpLoadFileAsyn(1, 1234, out, mode, &segment);
            (void)UpLoadGenFileAsyn(1, 3, 2, 1, "NAME", out, mode, &segment);
            (void)UpLoadGenFileAsynTimeOut(1, 3, 2, 1, "NAME", out, mode, &segment, 5);
        }
    });
    EXPECT_EQ(n, 0u);
}

TEST_F(NoHeap, PartProgramScriptAndMultiProgramDownloads) {
    const std::string source = program("ppp.nc", "%1234\r\nN10 G01 X1\r\nN20 G01 X2\r\n");
    // Two programs in one file, %12 and %13.5, give DownLoadFileMpx more than one program to go
    // through.
    const std::string multi = program("multi.nc", "%12\nN10 G01\n%13.5\nN20 G01\n");
    const char* in = source.c_str();
    const std::size_t n = allocationsFrom(library(), [&] {
        uint16_t segment = 0;
        for (TransferMode mode : {ZEL_MODE_FIRST, ZEL_MODE_CONTINUE, ZEL_MODE_ABORT}) {
            (void)DownLoadPPPFile(1, 1234, 0, in, mode, &segment);
            (void)DownLoadPPPFile2(1, 1234, 0, in, 3, mode, &segment);
            (void)DownLoadPPPFileHSL(1, 1234, 0, in, mode, &segment);
            (void)DownLoadPPPFileHSL2(1, 1234, 0, in, 3, mode, &segment);
        }
        // The script download is driven through two further modes, open and close, with two
        // continue calls between them and an abort after the close.
        for (TransferMode mode : {ZEL_MODE_FIRST, ZEL_MODE_OPEN, ZEL_MODE_CONTINUE, ZEL_MODE_CONTINUE,
                                  ZEL_MODE_CLOSE, ZEL_MODE_ABORT})
            (void)DownLoadPPPScript(1, 1234, 0, in, mode, &segment);
        (void)DownLoadFileMpx(1, multi.c_str());
    });
    EXPECT_EQ(n, 0u);
}

// The text goes into an array of the caller, whose size is passed along, so the library needs no
// storage of its own for it.
TEST_F(NoHeap, StatusText) {
    char text[64];
    const std::size_t n = allocationsFrom(library(), [&] {
        for (StatusCode code : {0, 7, 0x3B09, 0x3C00, 65533, 0x1234}) (void)ZelStatusText(code, text, sizeof text);
    });
    EXPECT_EQ(n, 0u);
}

}  // namespace
