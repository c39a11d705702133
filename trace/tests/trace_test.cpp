// The library's calls through the tracer to the simulator, both writing the
// trace: one exchange of each operation, a busy count from a fault plan and
// a failed receive. The tracer must forward every call unchanged, so its
// lines are the simulator's, line for line. The settings are made here,
// before the first call, as each run needs fresh trace files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"
#include "zel2.h"

namespace zelsim::test {
namespace {

std::vector<std::string> lines(const std::filesystem::path& file) {
    const Bytes bytes = readFile(file);
    std::vector<std::string> found;
    std::string line;
    for (uint8_t b : bytes) {
        if (b != '\n') {
            line += static_cast<char>(b);
            continue;
        }
        found.push_back(line);
        line.clear();
    }
    EXPECT_TRUE(line.empty()) << "a line without its end: " << line;
    return found;
}

TEST(TraceTest, TracerAndSimulatorWriteTheSameLineForEachOperation) {
    const auto folder = freshFolder();
    setEnvironment("ZEL2_SIM_DIR", (folder / "controller").string(), true);
    setEnvironment("ZEL2_SIM_TRACE", (folder / "simulator.txt").string(), true);
    setEnvironment("ZEL2_TRACE", (folder / "tracer.txt").string(), true);
    setEnvironment("ZEL2_SIM_FAULTS", "link 5 exchange 1 busy 3", true);

    MessageRecord record{};
    ASSERT_EQ(ReadIden(5, &record), ZEL_OK);
    ASSERT_EQ(OpenDownLoadSequence(5, 77, 0), ZEL_OK);
    const uint8_t data[3] = {'N', '1', '\n'};
    ASSERT_EQ(WriteDownLoadSegmentLong(5, 1, 3, data), ZEL_OK);
    ASSERT_EQ(CloseDownLoadSequenceTimeOut(5, 1000), ZEL_OK);
    uint8_t nothing[4] = {};
    EXPECT_EQ(ReadObjectResp(6, nothing, 4), 0x8001);  // no request outstanding on link 6
    EXPECT_EQ(readFile(folder / "controller" / "77"), text("N1\n"));

    const std::vector<std::string> expected = {
        "link=5 op=6 request=0F0600 result=0",
        "link=5 op=7 busy=3 reply=0F005A454C322053494D554C41544F520000010001000500 result=0",
        "link=5 op=6 request=3A004D00001200000000 result=0",
        "link=5 op=7 busy=1 reply=3A00 result=0",
        "link=5 op=17 request=3B00010003004E310A result=0",
        "link=5 op=7 busy=1 reply=3B000100 result=0",
        "link=5 op=16 timeout=1000 request=3C00 result=0",
        "link=5 op=15 timeout=1000 busy=1 reply=3C00 result=0",
        "link=6 op=7 busy=0 result=32769",
    };
    // Each trace begins with the line of the process that wrote it.
    for (const char* name : {"simulator.txt", "tracer.txt"}) {
        std::vector<std::string> written = lines(folder / name);
        ASSERT_FALSE(written.empty()) << name;
        EXPECT_EQ(written.front().rfind("process pid=", 0), 0u) << name << ": " << written.front();
        written.erase(written.begin());
        EXPECT_EQ(written, expected) << name;
    }
}

}  // namespace
}  // namespace zelsim::test
