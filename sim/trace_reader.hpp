// Reads an exchange trace back (exchange_trace.hpp writes it): every kind of
// line that the simulator and the tracing transport write, with or without
// times, the traces of earlier versions included. A trace that does not read
// is refused at its first bad line, with the line's number and the reason.
// The simulator's replay and the tool's trace commands read through this one
// reader, a line at a time, so that a trace of any size reads in the memory
// of its longest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "operations.hpp"

namespace zelsim {

// The most reply bytes a receive can store: a capacity word's room.
inline constexpr std::size_t kReceiveRoom = 0xFFFF - 2;
// No line of a trace is longer: the longest reply in hex and its fields.
inline constexpr std::size_t kMaxTraceLine = 2 * kReceiveRoom + 4096;

constexpr bool isSend(Operation operation) noexcept {
    return operation == Operation::send || operation == Operation::sendTimeout || operation == Operation::sendLong;
}

struct TraceLine {
    // What the record field of the line holds: request= or reply= bytes,
    // length=N (a send longer than its operation carries), record=null, or
    // nothing (a receive that did not return 0).
    enum class Record : uint8_t { bytes, length, null, none };

    std::size_t number = 0;        // the line's number in the file, from 1
    std::optional<int64_t> time;   // microseconds since 1970-01-01 UTC, when time= is there
    std::string timeText;          // time= as written
    // dur=: microseconds the operation took, by a monotonic clock. With it,
    // time= is when the operation began; without it (traces of earlier
    // versions), when the line was written, after the operation.
    std::optional<int64_t> duration;

    // A process line: a process's first call ("process pid= exe= time="),
    // no operation. Its exe is written with %XX for spaces and other bytes.
    bool process = false;
    uint64_t pid = 0;
    std::string exe;

    uint32_t link = 0;
    Operation operation = Operation::send;
    std::optional<uint32_t> timeout;  // ops 15 and 16
    Record record = Record::none;
    std::vector<uint8_t> bytes;    // the request or the reply
    // masked=A-B,...: byte ranges of bytes (inclusive) that a redaction
    // replaced; a replay compares the other bytes only.
    std::vector<std::pair<uint32_t, uint32_t>> masked;
    uint32_t length = 0;           // length=N
    uint64_t busy = 0;             // a receive's busy answers before it
    uint16_t result = 0;

    bool send() const noexcept { return !process && isSend(operation); }
    bool isMasked(std::size_t at) const noexcept {
        for (const auto& [first, last] : masked)
            if (at >= first && at <= last) return true;
        return false;
    }
    // When the operation ended, when the line knows it.
    std::optional<int64_t> end() const {
        if (!time) return std::nullopt;
        return *time + duration.value_or(0);
    }
    // The line as the trace writes it, without its time and duration.
    std::string text() const;
    // The whole line, time= and dur= included.
    std::string fullText() const;
};

struct TraceProblem {
    std::size_t line = 0;  // 0: the file itself (it cannot be read)
    std::string reason;
};

// One line of text read into line (its number set by the caller). False with
// reason set when it does not read.
bool readTraceLine(std::string_view text, TraceLine& line, std::string& reason);

// A trace read a line at a time from a file, or from standard input ("-").
// A reader of its own per link lets the replay keep each link's place.
class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // False with problem set when the file cannot be read as a trace: a
    // directory, a file that cannot be opened, one that begins with a UTF-8
    // byte-order mark, one that is empty. A file beside which a bounded
    // recording rotated FILE.1, FILE.2 ... reads as the set, oldest first
    // (FILE.N ... FILE.1, FILE), its lines numbered and its offsets counted
    // through the set.
    bool open(const std::filesystem::path& file, TraceProblem& problem);
    bool open(const std::string& file, TraceProblem& problem) { return open(std::filesystem::path(file), problem); }
    // The next line that is not empty, read into line; false at the end or
    // at a line that does not read (then problem() says which and why).
    bool next(TraceLine& line);
    // The next line's text and number without reading its fields: for
    // scans that look only at a few.
    bool nextText(std::string_view& text, std::size_t& number);
    const TraceProblem& problem() const noexcept { return problem_; }
    bool failed() const noexcept { return !problem_.reason.empty(); }
    // Where the next line begins, and its number less one; seek goes back
    // or forward to such a place (a file only, not standard input).
    uint64_t offset() const noexcept { return offset_; }
    std::size_t lineNumber() const noexcept { return number_; }
    bool seek(uint64_t offset, std::size_t number);
    // The file's size (0 for standard input); of a set, all of it.
    uint64_t size() const noexcept { return size_; }
    // The files read, oldest first: one unless a set.
    const std::vector<std::filesystem::path>& files() const noexcept { return set_; }

private:
    bool fill();
    bool fail(std::size_t line, std::string reason) {
        problem_ = {line, std::move(reason)};
        return false;
    }

    bool openPart(std::size_t index);

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::vector<std::filesystem::path> set_;
    std::vector<uint64_t> starts_;  // where each file of the set begins in its offsets
    std::size_t part_ = 0;          // the file of set_ read now
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;  // the unread part of buffer_
    bool eof_ = false;
    uint64_t offset_ = 0;
    uint64_t size_ = 0;
    std::size_t number_ = 0;
    TraceProblem problem_;
};

// The lines of a trace, in order; empty lines are skipped. Nothing, with
// problem set, at the first line that does not read. For tests and short
// texts; files are read through TraceFile.
std::optional<std::vector<TraceLine>> readTrace(std::string_view text, TraceProblem& problem);

}  // namespace zelsim
