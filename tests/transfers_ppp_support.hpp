// Local files for the part-program transfer tests, and views of what a
// transfer sent through the fake transport.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake.hpp"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace test {

// The folder CTest names, else the system's temporary folder; created.
inline std::filesystem::path tempFolder() {
    const char* named = std::getenv("ZEL2_TEST_TMP");
    std::filesystem::path folder =
        named != nullptr && *named != 0 ? std::filesystem::path(named) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(folder);
    return folder;
}

// A name no other test uses: the test's own name and a running number.
inline std::filesystem::path uniquePath() {
    static unsigned counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(++counter);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return tempFolder() / name;
}

// A local file holding the given bytes, removed when the test is done with it.
class TempFile {
public:
    explicit TempFile(const Bytes& content) : path_(uniquePath().string()) {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// A folder: opening it for reading succeeds on Linux, and every read fails.
class TempFolder {
public:
    TempFolder() : path_(uniquePath().string()) { std::filesystem::create_directories(path_); }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// n bytes that hold neither "%", a carriage return nor a zero, so that the
// header rule leaves them whole; each position's byte differs from its neighbours'.
inline Bytes plainBytes(std::size_t n, uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('A' + (i + seed) % 26);
    return out;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

struct SentSegment {
    uint16_t operation;  // FAKE_SEND or FAKE_SEND_LONG
    uint16_t number;
    Bytes data;
};

// The download segments sent, in order.
inline std::vector<SentSegment> segmentsSent() {
    std::vector<SentSegment> out;
    for (const Call& c : sends()) {
        if (c.bytes.size() < 6 || c.bytes[0] != 0x3B) continue;
        out.push_back({c.operation, static_cast<uint16_t>(c.bytes[2] | (c.bytes[3] << 8)),
                       Bytes(c.bytes.begin() + 6, c.bytes.end())});
    }
    return out;
}

// The request code of every send, in order.
inline Bytes requestCodes() {
    Bytes out;
    for (const Call& c : sends()) out.push_back(c.bytes.empty() ? 0 : c.bytes[0]);
    return out;
}

// A reply to a download segment: status and echoed number.
inline void answerSegment(uint16_t number, uint8_t status) {
    const uint8_t reply[] = {0x3B, status, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
    fake_rule(0x3B, number, 0, reply, sizeof reply);
}

// A reply to the next request with this code carrying this status byte.
inline void answerStatus(uint8_t code, uint8_t status) {
    const uint8_t reply[] = {code, status, 0};
    fake_rule(code, 0xFFFFFFFFu, 0, reply, sizeof reply);
}

#if !defined(_WIN32)
// The number of file descriptors the process holds.
inline int openDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(uniquePath().string()) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() {
        restore();
        std::filesystem::remove(path_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and returns what was written to it.
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};
#endif

}  // namespace test
