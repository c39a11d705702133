// What every fuzz target shares: drawing choices from the input, host buffers
// between guard bytes, the check of a result's code, and the check that no
// local file is left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bytes.hpp"
#include "fuzz_link.h"
#include "zel2.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL2_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL2_FUZZ_ASAN 1
#endif
#ifdef ZEL2_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#if defined(_WIN32)
#include <process.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace fuzz {

// Reports go to standard output: the fuzz runs close standard error for the
// target (-close_fd_mask=2), where the script download writes its trace lines.
// The traffic of the input so far, one transport call a line.
inline void dumpTraffic() {
    const uint32_t n = fuzz_link_events();
    for (uint32_t i = 0; i < n; ++i) {
        const FuzzEvent* e = fuzz_link_event(i);
        std::fprintf(stdout, "  %2u op %2u link %u result %04X capacity %3u length %3u:", i, e->operation, e->link,
                     e->result, e->capacity, e->length);
        const uint8_t* b = fuzz_link_bytes(e);
        for (uint16_t k = 0; k < e->stored && k < 40; ++k) std::fprintf(stdout, " %02X", b[k]);
        std::fprintf(stdout, e->stored > 40 ? " ...\n" : "\n");
    }
}

// The result of the call being checked, for the report of a failed check.
inline long& checkedResult() {
    static long result = -1;
    return result;
}

inline StatusCode noted(StatusCode rc) {
    checkedResult() = rc;
    return rc;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    if (checkedResult() >= 0) std::fprintf(stdout, "result: %04lX\n", checkedResult());
    std::fprintf(stdout, "traffic:\n");
    dumpTraffic();
    std::fprintf(stdout, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stdout);
    std::abort();
}

#define FUZZ_REQUIRE(condition) \
    do {                        \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
    } while (0)

// ---- Choices from the input ------------------------------------------------

inline uint8_t take8() {
    uint8_t b = 0;
    fuzz_link_take(&b, 1);
    return b;
}
inline uint16_t take16() {
    uint8_t b[2];
    fuzz_link_take(b, 2);
    return zelsim::Request(b).u16(0);
}
inline uint32_t take32() {
    const uint32_t lo = take16();
    return lo | (static_cast<uint32_t>(take16()) << 16);
}

// ---- Host buffers ------------------------------------------------------------

// A host buffer of exactly size bytes between guard bytes. Under the address
// sanitizer the guards are poisoned, so that any read or write of them is
// reported where it happens; in every build they are checked after each call.
class Guarded {
public:
    static constexpr std::size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xCB;

    explicit Guarded(std::size_t size, uint8_t fill = 0xA5) : size_(size) {
        block_ = static_cast<uint8_t*>(std::malloc(size + 2 * kGuard));
        if (block_ == nullptr) std::abort();
        std::memset(block_, kGuardByte, kGuard);
        std::memset(block_ + kGuard, fill, size);
        std::memset(block_ + kGuard + size, kGuardByte, kGuard);
        poison(true);
    }
    ~Guarded() {
        poison(false);
        std::free(block_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    uint8_t* data() const { return block_ + kGuard; }
    char* chars() const { return reinterpret_cast<char*>(data()); }
    std::size_t size() const { return size_; }
    zelsim::Request words() const { return zelsim::Request({data(), size_}); }
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(data());
    }

    // True while no guard byte changed.
    bool intact() const {
        poison(false);
        bool ok = true;
        for (std::size_t i = 0; i < kGuard; ++i)
            if (block_[i] != kGuardByte || block_[kGuard + size_ + i] != kGuardByte) ok = false;
        poison(true);
        return ok;
    }

    bool equals(const uint8_t* bytes) const { return size_ == 0 || std::memcmp(data(), bytes, size_) == 0; }

private:
    void poison(bool on) const {
#ifdef ZEL2_FUZZ_ASAN
        if (on) {
            ASAN_POISON_MEMORY_REGION(block_, kGuard);
            ASAN_POISON_MEMORY_REGION(block_ + kGuard + size_, kGuard);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(block_, kGuard);
            ASAN_UNPOISON_MEMORY_REGION(block_ + kGuard + size_, kGuard);
        }
#else
        (void)on;
#endif
    }

    uint8_t* block_;
    std::size_t size_;
};

// A copy of a buffer's bytes before a call, to tell whether it was touched.
class Snapshot {
public:
    explicit Snapshot(const Guarded& buffer) : size_(buffer.size()) {
        bytes_ = static_cast<uint8_t*>(std::malloc(size_ + 1));
        if (bytes_ == nullptr) std::abort();
        if (size_ > 0) std::memcpy(bytes_, buffer.data(), size_);
    }
    ~Snapshot() { std::free(bytes_); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const uint8_t* bytes() const { return bytes_; }
    zelsim::Request words() const { return zelsim::Request({bytes_, size_}); }
    bool same(const Guarded& buffer) const { return buffer.equals(bytes_); }

private:
    uint8_t* bytes_;
    std::size_t size_;
};

// A zero-terminated text between guards: exactly its characters and the zero.
inline std::size_t textLength(const uint8_t* bytes, std::size_t size) {
    std::size_t n = 0;
    while (n < size && bytes[n] != 0) ++n;
    return n;
}

// ---- Results -------------------------------------------------------------------

// The library's own codes, which pass with or without a phase mark.
inline bool libraryCode(StatusCode code) {
    switch (code) {
        case ZEL_ERR_COUNT:
        case ZEL_REPEAT_SEGMENT:
        case ZEL_LAST_SEGMENT:
        case ZEL_ERR_SEGMENT:
        case ZEL_MORE:
        case ZEL_ERR_NEGATIVE:
        case ZEL_SCRIPT_END:
        case ZEL_ERR_TOO_MANY_SEGMENTS:
        case ZEL_ERR_REPLY:
        case ZEL_ERR_NO_TRANSFER:
        case ZEL_ERR_ARGUMENT:
        case ZEL_ERR_LOCAL_FILE:
            return true;
        default:
            return false;
    }
}

// True when rc is code, or code ORed with one of marks, for some code that
// accept takes.
template <class Accept>
bool markedFrom(StatusCode rc, std::initializer_list<PhaseMark> marks, Accept accept) {
    if (accept(rc)) return true;
    for (PhaseMark mark : marks) {
        const uint16_t high = static_cast<uint16_t>(mark << 8);
        if ((rc & high) != high) continue;
        // The step's code may have had some of the mark's bits of its own.
        for (unsigned extra = 0; extra < 256; ++extra) {
            if ((extra & mark) != extra) continue;
            if (accept(static_cast<uint16_t>((rc & ~high) | (extra << 8)))) return true;
        }
    }
    return false;
}

// A result is 0, a controller status byte, one of the library's codes or an
// injected transport failure, each unmarked or ORed with one of marks.
inline bool resultExplained(StatusCode rc, std::initializer_list<PhaseMark> marks) {
    return markedFrom(rc, marks,
                      [](uint16_t code) { return code <= 0xFF || libraryCode(code) || fuzz_link_injected(code) != 0; });
}

// True when rc may be an injected failure, marked or not: a failure whose high
// byte already holds the mark's bits reads as one of the library's codes.
inline bool mayBeInjected(StatusCode rc, std::initializer_list<PhaseMark> marks) {
    return markedFrom(rc, marks, [](uint16_t code) { return fuzz_link_injected(code) != 0; });
}

// ---- Local files ---------------------------------------------------------------

inline const std::string& tempFolder() {
    static const std::string folder = [] {
        for (const char* name : {"ZEL2_FUZZ_TMP", "ZEL2_TEST_TMP", "TMPDIR"}) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != 0) return std::string(value);
        }
#if defined(_WIN32)
        return std::string(".");
#else
        return std::string("/tmp");
#endif
    }();
    return folder;
}

// A path of this process's own in the temporary folder.
inline std::string localPath(const char* name) {
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return tempFolder() + "/zel2-fuzz-" + std::to_string(pid) + "-" + name;
}

inline bool writeFile(const std::string& path, const uint8_t* bytes, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The file's bytes into out (up to room); -1 when it cannot be read.
inline long readFile(const std::string& path, uint8_t* out, std::size_t room) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    const std::size_t n = std::fread(out, 1, room, f);
    std::fclose(f);
    return static_cast<long>(n);
}

// Open descriptors of the process (Linux); elsewhere 0.
inline int openDescriptors() {
#if defined(_WIN32)
    return 0;
#else
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
#endif
}

// Checks that the library holds none of the paths open: on Linux by the count
// of descriptors against the one taken before, on Windows because an open
// file cannot be removed (the files are removed there).
inline void requireClosed(int descriptorsBefore, const std::string* paths, std::size_t count) {
#if defined(_WIN32)
    (void)descriptorsBefore;
    for (std::size_t i = 0; i < count; ++i) {
        std::FILE* probe = std::fopen(paths[i].c_str(), "rb");
        const bool exists = probe != nullptr;
        if (probe != nullptr) std::fclose(probe);
        if (exists) FUZZ_REQUIRE(std::remove(paths[i].c_str()) == 0);
    }
#else
    (void)paths;
    (void)count;
    FUZZ_REQUIRE(openDescriptors() == descriptorsBefore);
#endif
}

}  // namespace fuzz
