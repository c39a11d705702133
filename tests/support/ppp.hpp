// Local files for the part-program transfer tests, and views of what a
// transfer sent through the fake transport, over the transfer tests' helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake.hpp"
#include "support/transfers.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace test {

using transfers::answerSegment;
using transfers::answerStatus;
using transfers::openDescriptors;
using transfers::requestCodes;
using transfers::slice;

// A local file holding the given bytes, removed when the test is done with it.
class TempFile {
public:
    explicit TempFile(const Bytes& content) : path_(content) {}
    const char* path() const { return path_.c_str(); }

private:
    transfers::TempPath path_;
};

// A folder: opening it for reading succeeds on Linux, and every read fails.
class TempFolder {
public:
    TempFolder() { path_.makeFolder(); }
    const char* path() const { return path_.c_str(); }

private:
    transfers::TempPath path_;
};

// n bytes that hold neither "%", a carriage return nor a zero, so that the
// header rule leaves them whole; each position's byte differs from its neighbours'.
inline Bytes plainBytes(std::size_t n, uint8_t seed = 0) { return transfers::plain(n, seed); }

struct SentSegment {
    uint16_t operation;  // FAKE_SEND or FAKE_SEND_LONG
    uint16_t number;
    Bytes data;
};

// The download segments sent, in order, with the operation that sent each.
inline std::vector<SentSegment> segmentsSent() {
    std::vector<SentSegment> out;
    for (const Call& c : sends()) {
        if (c.bytes.size() < 6 || c.bytes[0] != transfers::kSegment) continue;
        out.push_back({c.operation, transfers::word(c.bytes, 2), slice(c.bytes, 6, c.bytes.size() - 6)});
    }
    return out;
}

#if !defined(_WIN32)
// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and returns what was written to it.
    std::string text() {
        restore();
        std::ifstream in(path_.c_str(), std::ios::binary);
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
    transfers::TempPath path_;
    int saved_ = -1;
};
#endif

}  // namespace test
