// A transport (the simulator, or the tracer) started with a setting that does
// not read, in a process of its own (CTest sets the environment): every call
// fails with the transport's own code, and the reason is written once to
// standard error. ZEL2_SIM_TEST_PROBLEM holds words that the reason must
// contain; ZEL2_SIM_TEST_REFUSAL the code and the line's beginning, when they
// are not the simulator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support.hpp"
#include "transport.hpp"
#include "zel2.h"

namespace zelsim::test {
namespace {

#if defined(_WIN32)
int duplicate(int fd) { return _dup(fd); }
void duplicateTo(int fd, int to) { _dup2(fd, to); }
void closeFile(int fd) { _close(fd); }
int create(const std::filesystem::path& file) {
    return _open(file.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
}
#else
int duplicate(int fd) { return dup(fd); }
void duplicateTo(int fd, int to) { dup2(fd, to); }
void closeFile(int fd) { close(fd); }
int create(const std::filesystem::path& file) { return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); }
#endif

// Standard error goes to a file while one exists.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = duplicate(2);
        const int fd = create(file);
        duplicateTo(fd, 2);
        closeFile(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string text() {
        restore();
        const Bytes bytes = readFile(file_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        duplicateTo(saved_, 2);
        closeFile(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(RefusalTest, EveryCallFailsAndTheReasonIsWrittenOnce) {
    const char* problem = std::getenv("ZEL2_SIM_TEST_PROBLEM");
    ASSERT_NE(problem, nullptr) << "run by CTest, which names the problem";
    uint16_t code = kBadSetting;
    std::string source = "zel2 simulator: ";
    if (const char* refusal = std::getenv("ZEL2_SIM_TEST_REFUSAL")) {
        code = static_cast<uint16_t>(std::strtoul(refusal, nullptr, 10));
        source = std::string(std::strchr(refusal, ' ') + 1) + ": ";
    }
    ASSERT_GT(code, 255);
    ASSERT_NE(code, ZEL_BUSY);
    const auto folder = freshFolder();
    const std::string local = (folder / "local.txt").string();
    writeFile(local, text("%5\r\nN1\r\n"));

    CapturedStandardError captured(folder / "stderr.txt");
    MessageRecord record{};
    EXPECT_EQ(ReadIden(1, &record), code);
    EXPECT_EQ(StopPLC(2), code);
    EXPECT_EQ(CloseDownLoadSequenceTimeOut(2, 100), code);
    EXPECT_EQ(DownLoadFile(1, 5, local.c_str()), PHASE_OPEN_DOWNLOAD << 8 | code);
    EXPECT_EQ(UpLoadFile(1, 5, (folder / "back.txt").string().c_str()), PHASE_OPEN_UPLOAD << 8 | code);
    const std::string said = captured.text();

    EXPECT_NE(said.find(problem), std::string::npos) << said;
    EXPECT_EQ(said.rfind(source, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.back(), '\n');
}

}  // namespace
}  // namespace zelsim::test
