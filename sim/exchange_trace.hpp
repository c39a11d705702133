// The exchange trace: one line per send and one per receive that ends an
// exchange, written whole in one call, so that lines of several threads or
// processes never mix. The simulator writes it (ZEL2_SIM_TRACE), and so does
// the tracing transport in front of a real one; both write the same lines:
//
//   process pid=4711 exe=/usr/bin/zel2 time=2026-12-24T03:30:00.120000Z
//   [time=2026-12-24T03:30:00.123456Z dur=412 ]link=3 op=6 request=3A007B0000120000000000 result=0
//   link=3 op=7 busy=1 reply=3A00 result=0
//   link=3 op=16 timeout=1000 request=3C00 result=0
//
// A process line comes before a process's first line. With times, time= is
// when the operation began (UTC) and dur= how long it took in microseconds,
// by a monotonic clock; a receive's time begins with the first of its busy
// answers, so an exchange's time runs from its send's start to its
// receive's end, the send included.
// op is the operation's ordinal (6 send, 7 receive, 15 receive with time-out,
// 16 send with time-out, 17 long send). Busy answers (result 6) write no line
// of their own: the receive that ends the exchange counts them. A request
// longer than its operation carries shows as length=N, and a failed receive
// shows no reply.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "operations.hpp"

namespace zelsim {

// The request field of a send's line, read from the record before the send:
// request=HEX, or length=N when the length word exceeds room.
std::string requestField(const void* record, std::size_t room);
// The reply field of a receive's line: the length word's count of bytes,
// within the capacity word's room.
std::string replyField(const void* record);

// When an operation began: taken before the call, handed to the trace after.
struct Began {
    std::chrono::system_clock::time_point utc;
    std::chrono::steady_clock::time_point steady;
    static Began now() { return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }
};

// 2026-12-24T03:30:00.123456Z
std::string utcText(std::chrono::system_clock::time_point time);

class ExchangeTrace {
public:
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    // "-" is standard error, "debug" the debug output on Windows; anything
    // else a file that lines are appended to. Null with problem set when the
    // file cannot be opened, or when a bound below does not read.
    //
    // A file is bounded by the environment: ZEL2_TRACE_MAX (a size: 100M,
    // 2G, 500K or bytes) rotates FILE to FILE.1 (the newest), FILE.1 to
    // FILE.2 ... before a send line that would take FILE past it, so a file
    // ends at a line boundary and an exchange begun by this writer is never
    // cut; ZEL2_TRACE_KEEP (default 10) is how many files are kept, FILE
    // included; ZEL2_TRACE_KEEP_FAULTS=1 keeps an oldest file that holds a
    // refusal, a failure or a divergence as FILE.fault-<time> instead of
    // dropping it. Every writer takes the file's lock around its append and
    // its rotation, and reopens FILE when another writer rotated it.
    static std::unique_ptr<ExchangeTrace> open(const std::string& target, bool withTime, std::string& problem);

    struct Bounds {
        uint64_t max = 0;  // 0: no bound
        unsigned keep = 10;
        bool keepFaults = false;
    };
    // The bounds of the environment; false with problem set when one does not read.
    static bool bounds(Bounds& bounds, std::string& problem);

    void sent(uint32_t link, Operation operation, std::optional<uint32_t> timeout, const std::string& request,
              uint16_t result, const Began& began);
    void received(uint32_t link, Operation operation, std::optional<uint32_t> timeout, const void* record,
                  uint16_t result, const Began& began);

private:
    // Where lines go: a file descriptor, or on Windows a file handle. The
    // runtime's descriptors there append by a seek and then a write, which
    // two processes can interleave so that one overwrites the other's line,
    // and in text mode they write a long line in parts.
#if defined(_WIN32)
    using Sink = void*;
#else
    using Sink = int;
#endif
    enum class Kind { stream, file, debugOutput };  // file: a disk file, appended to
    ExchangeTrace(Sink sink, Kind kind, bool owned, bool withTime)
        : sink_(sink), kind_(kind), owned_(owned), withTime_(withTime) {}
    std::string head(uint32_t link, Operation operation, std::optional<uint32_t> timeout, const Began& began) const;
    // mayRotate: the line begins an exchange, so the file may end before it.
    void write(const std::string& line, bool mayRotate = false);
    // Under the lock: FILE again when another writer rotated it, and the
    // rotation when the line would take it past the bound.
    void reopenIfRotated();
    void rotate();
    void append(const std::string& text);

    std::string path_;
    Bounds bounds_;

    std::mutex mutex_;
    Sink sink_;
    [[maybe_unused]] Kind kind_;  // Windows tells the three apart; elsewhere a descriptor serves all
    bool owned_;
    bool withTime_;
    struct Busy {
        uint64_t count = 0;
        Began first;  // when the first of them began
    };
    std::map<uint32_t, Busy> busy_;  // busy answers of the exchange open on each link
    bool processWritten_ = false;
};

}  // namespace zelsim
