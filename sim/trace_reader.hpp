// Reads an exchange trace back (exchange_trace.hpp writes it): every kind of
// line that the simulator and the tracing transport write, with or without
// times. A trace that does not read is refused at its first bad line, with
// the line's number and the reason. The simulator's replay and the tool's
// trace commands read through this one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "operations.hpp"

namespace zelsim {

// The most reply bytes a receive can store: a capacity word's room.
inline constexpr std::size_t kReceiveRoom = 0xFFFF - 2;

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
    uint32_t link = 0;
    Operation operation = Operation::send;
    std::optional<uint32_t> timeout;  // ops 15 and 16
    Record record = Record::none;
    std::vector<uint8_t> bytes;    // the request or the reply
    uint32_t length = 0;           // length=N
    uint64_t busy = 0;             // a receive's busy answers before it
    uint16_t result = 0;

    bool send() const noexcept { return isSend(operation); }
    // The line as the trace writes it, without its time.
    std::string text() const;
};

struct TraceProblem {
    std::size_t line = 0;  // 0: the file itself (it cannot be read)
    std::string reason;
};

// The lines of a trace, in order; empty lines are skipped. Nothing, with
// problem set, at the first line that does not read.
std::optional<std::vector<TraceLine>> readTrace(std::string_view text, TraceProblem& problem);
std::optional<std::vector<TraceLine>> readTraceFile(const std::filesystem::path& file, TraceProblem& problem);

}  // namespace zelsim
