// Local files for the whole-file and stepwise transfer tests, a scripted
// controller for uploads, and views of what a transfer sent.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake.hpp"
#include "zel2.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif

namespace test::transfers {

constexpr uint8_t kOpenDownload = 0x3A;
constexpr uint8_t kSegment = 0x3B;
constexpr uint8_t kCloseDownload = 0x3C;
constexpr uint8_t kOpenUpload = 0x3D;
constexpr uint8_t kUploadSegment = 0x3E;
constexpr uint8_t kCloseUpload = 0x3F;
constexpr uint8_t kService = 0xF5;  // ReadBloc among others

// The folder CTest names, else the system's temporary folder; created.
inline std::filesystem::path folder() {
    const char* named = std::getenv("ZEL2_TEST_TMP");
    std::filesystem::path path =
        named != nullptr && *named != 0 ? std::filesystem::path(named) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(path);
    return path;
}

// A path of its own for each use in a test, removed with everything under it
// when the test is done.
class TempPath {
public:
    TempPath() {
        static unsigned counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("xfer.") + info->test_suite_name() + "." + info->name() + "." + std::to_string(++counter);
        for (char& c : name)
            if (c == '/' || c == '\\') c = '_';
        path_ = (folder() / name).string();
    }
    explicit TempPath(const Bytes& content) : TempPath() { write(content); }
    ~TempPath() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    const char* c_str() const { return path_.c_str(); }
    bool exists() const { return std::filesystem::exists(path_); }

    void write(const Bytes& content) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    Bytes read() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void makeFolder() const { std::filesystem::create_directories(path_); }

private:
    std::string path_;
};

// n bytes without "%", carriage return, line feed or zero, each unlike its
// neighbours, so that where a segment starts and ends shows.
inline Bytes plain(std::size_t n, uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('A' + (i + seed) % 26);
    return out;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline uint16_t word(const Bytes& bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

// The request code of every send, in order.
inline Bytes requestCodes() {
    Bytes out;
    for (const Call& c : sends()) out.push_back(c.bytes.empty() ? 0 : c.bytes[0]);
    return out;
}

struct Segment {
    uint16_t number;
    Bytes data;
    bool operator==(const Segment&) const = default;
};

inline void PrintTo(const Segment& s, std::ostream* os) {
    *os << "#" << s.number << " (" << s.data.size() << " bytes)";
}

// The download segments sent, in order.
inline std::vector<Segment> segmentsSent() {
    std::vector<Segment> out;
    for (const Call& c : sends())
        if (c.bytes.size() >= 6 && c.bytes[0] == kSegment)
            out.push_back({word(c.bytes, 2), slice(c.bytes, 6, c.bytes.size() - 6)});
    return out;
}

// The segment numbers that upload segment requests asked for, in order.
inline std::vector<uint16_t> segmentsAskedFor() {
    std::vector<uint16_t> out;
    for (const Call& c : sends())
        if (c.bytes.size() >= 4 && c.bytes[0] == kUploadSegment) out.push_back(word(c.bytes, 2));
    return out;
}

// The next request with this code (and, for segments, this number) gets this status.
inline void answerStatus(uint8_t code, uint8_t status) {
    const uint8_t reply[] = {code, status, 0};
    fake_rule(code, 0xFFFFFFFFu, 0, reply, sizeof reply);
}
inline void answerSegment(uint16_t number, uint8_t status) {
    const uint8_t reply[] = {kSegment, status, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
    fake_rule(kSegment, number, 0, reply, sizeof reply);
}
inline void failRequest(uint8_t code, uint16_t transportCode) {
    fake_rule(code, 0xFFFFFFFFu, transportCode, nullptr, 0);
}

// One upload segment reply: the number asked for, the status, the number the
// controller says it delivers, and the data.
struct UploadReply {
    uint16_t asked;
    uint8_t status;
    uint16_t delivered;
    Bytes data;
};

// Scripts an upload controller with the automatic answers off: the open gets
// openStatus, the close is accepted, the segments are answered as given, and
// any request beyond the script fails, so that a driver that asks for too
// much stops.
inline void scriptUpload(const std::vector<UploadReply>& replies, uint8_t openStatus = 0) {
    fake_auto(0);
    answerStatus(kOpenUpload, openStatus);
    for (const UploadReply& r : replies) {
        Bytes reply = {kUploadSegment,
                       r.status,
                       static_cast<uint8_t>(r.delivered),
                       static_cast<uint8_t>(r.delivered >> 8),
                       static_cast<uint8_t>(r.data.size()),
                       static_cast<uint8_t>(r.data.size() >> 8)};
        reply.insert(reply.end(), r.data.begin(), r.data.end());
        fake_rule(kUploadSegment, r.asked, 0, reply.data(), static_cast<uint16_t>(reply.size()));
    }
    answerStatus(kCloseUpload, 0);
}

// The next block read answers with this text.
inline void answerBlock(const Bytes& text) {
    Bytes reply = {kService, 0, static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8)};
    reply.insert(reply.end(), text.begin(), text.end());
    fake_rule(kService, 0xFFFFFFFFu, 0, reply.data(), static_cast<uint16_t>(reply.size()));
}

// Replies numbered 1 to n, the last with ZEL_LAST_SEGMENT.
inline std::vector<UploadReply> numberedReplies(const std::vector<Bytes>& parts) {
    std::vector<UploadReply> out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = static_cast<uint16_t>(i + 1);
        out.push_back({number, static_cast<uint8_t>(i + 1 == parts.size() ? ZEL_LAST_SEGMENT : 0), number, parts[i]});
    }
    return out;
}

// The number of file descriptors the process holds (0 where it cannot be told).
inline int openDescriptors() {
    int n = 0;
#if !defined(_WIN32)
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
#endif
    return n;
}

// Checks that a test leaves as many file descriptors open as it found: every
// path of a transfer closes its local file.
class TransferTest : public FakeTest {
protected:
    void SetUp() override {
        FakeTest::SetUp();
        descriptors_ = openDescriptors();
    }
    void TearDown() override { EXPECT_EQ(openDescriptors(), descriptors_) << "a local file was left open"; }

private:
    int descriptors_ = 0;
};

}  // namespace test::transfers
