// Expectations shared by the driver targets: what a download must have sent of
// its local file, and what an upload must have written of the segments the
// controller delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "traffic.hpp"

namespace fuzz {

constexpr std::size_t kChunk = 122;

// The download segments of a whole-file download since traffic began: numbered
// from 1, each carrying the next chunk of the file, then at most the line-feed
// segment. complete: the call returned 0, so every chunk went and the close
// request came last.
inline void requireDownloadSegments(const Traffic& traffic, const uint8_t* file, std::size_t size, bool lineFeed,
                                    bool complete) {
    const std::size_t chunks = size / kChunk + 1;
    const bool wantsLineFeed = lineFeed && (size % kChunk == 0 || file[size - 1] != 0x0A);
    std::size_t segments = 0;
    const FuzzEvent* last = nullptr;
    for (uint32_t i = 0; i < traffic.count(); ++i) {
        const FuzzEvent& e = traffic.at(i);
        if (!isSend(e)) continue;
        last = &e;
        const uint8_t* m = sent(e);
        if (m[0] != 0x3B) continue;
        ++segments;
        FUZZ_REQUIRE(sentBytes(e).u16(2) == segments);
        const uint16_t n = sentBytes(e).u16(4);
        FUZZ_REQUIRE(e.length == n + 6u);
        if (segments <= chunks) {
            const std::size_t at = (segments - 1) * kChunk;
            const std::size_t want = size - at < kChunk ? size - at : kChunk;
            FUZZ_REQUIRE(n == want && std::memcmp(m + 6, file + at, n) == 0);
        } else {
            FUZZ_REQUIRE(wantsLineFeed && segments == chunks + 1 && n == 1 && m[6] == 0x0A);
        }
    }
    if (complete) {
        FUZZ_REQUIRE(segments == chunks + (wantsLineFeed ? 1 : 0));
        FUZZ_REQUIRE(last != nullptr && sent(*last)[0] == 0x3C);
    }
}

// The bytes an upload must have written to its local file: the data of every
// segment reply that delivered one (status 0 or 15, whole, echoing the number
// asked for), in order.
class UploadModel {
public:
    void collect(const Traffic& traffic) {
        uint16_t asked = 0;
        bool askedValid = false;
        for (uint32_t i = 0; i < traffic.count(); ++i) {
            const FuzzEvent& e = traffic.at(i);
            if (isSend(e)) {
                askedValid = e.result == 0 && sent(e)[0] == 0x3E;
                if (askedValid) asked = sentBytes(e).u16(2);
                continue;
            }
            if (!askedValid || e.result != 0) {
                if (e.result != 6) askedValid = false;
                continue;
            }
            askedValid = false;
            const Reply r(&e);
            const uint8_t status = r.at(1);
            const std::size_t received = r.length() < 128 ? r.length() : 128;
            const uint16_t n = r.u16(4);
            if (status != 0 && status != 15) continue;
            if (received < 6 || n > kChunk || 6u + n > received || r.u16(2) != asked) continue;
            for (uint16_t k = 0; k < n; ++k) append(r.at(6 + k));
            ++delivered_;
        }
    }
    void clear() {
        size_ = 0;
        delivered_ = 0;
    }
    void append(uint8_t b) {
        if (size_ < sizeof bytes_) bytes_[size_++] = b;
    }
    const uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::size_t delivered() const { return delivered_; }

private:
    uint8_t bytes_[1 << 16] = {};
    std::size_t size_ = 0;
    std::size_t delivered_ = 0;
};

// The upload's segment requests since traffic began: 1, then one above each.
inline void requireUploadRequests(const Traffic& traffic, uint16_t first) {
    uint16_t want = first;
    for (uint32_t i = 0; i < traffic.count(); ++i) {
        const FuzzEvent& e = traffic.at(i);
        if (!isSend(e) || sent(e)[0] != 0x3E) continue;
        FUZZ_REQUIRE(sentBytes(e).u16(2) == want);
        if (e.result == 0) ++want;
    }
}

inline bool sameFile(const std::string& path, const uint8_t* bytes, std::size_t size) {
    static uint8_t found[1 << 16];
    const long n = readFile(path, found, sizeof found);
    return n >= 0 && static_cast<std::size_t>(n) == size && (size == 0 || std::memcmp(found, bytes, size) == 0);
}

}  // namespace fuzz
