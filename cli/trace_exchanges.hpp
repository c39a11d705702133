// A trace's exchanges, as trace show, trace diff and trace timeline read
// them: the lines of a trace paired into exchanges (a send and the receive
// that ends it), each described in the shop's terms, and the filters that
// narrow what is shown. Read a line at a time, in the memory of a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "../sim/trace_reader.hpp"
#include "trace_decode.hpp"

namespace zel2cli {

// One exchange: a send and the receive that ends it, or a receive with no
// send before it (the second half of a split exchange, or a failed receive).
// A process line stands alone.
struct Exchange {
    std::optional<zelsim::TraceLine> sendLine, receiveLine, processLine;
    const zelsim::TraceLine* send = nullptr;
    const zelsim::TraceLine* receive = nullptr;
    Exchange() = default;
    Exchange(const Exchange& other) { *this = other; }
    Exchange(Exchange&& other) noexcept { *this = std::move(other); }
    Exchange& operator=(const Exchange& other) {
        sendLine = other.sendLine;
        receiveLine = other.receiveLine;
        processLine = other.processLine;
        bind();
        return *this;
    }
    Exchange& operator=(Exchange&& other) noexcept {
        sendLine = std::move(other.sendLine);
        receiveLine = std::move(other.receiveLine);
        processLine = std::move(other.processLine);
        bind();
        other.bind();
        return *this;
    }
    void bind() {
        send = sendLine ? &*sendLine : nullptr;
        receive = receiveLine ? &*receiveLine : nullptr;
    }
    bool process() const { return processLine.has_value(); }
    std::size_t line() const {
        return processLine ? processLine->number : send != nullptr ? send->number : receive->number;
    }
    // The exchange's last line in the trace.
    std::size_t lastLine() const { return receive != nullptr ? receive->number : line(); }
    uint32_t link() const { return send != nullptr ? send->link : receive != nullptr ? receive->link : 0; }
    const zelsim::TraceLine& first() const { return processLine ? *processLine : send != nullptr ? *send : *receive; }
    // When it began and ended, in microseconds, when its lines have times.
    std::optional<int64_t> start() const { return first().time; }
    std::optional<int64_t> end() const {
        if (process()) return first().time;
        return (receive != nullptr ? receive : send)->end();
    }
};

// Opens FILE (- for standard input) in reader; false, with problem set in the
// words of a message, when it cannot be read as a trace.
bool openTrace(zelsim::TraceFile& reader, const std::string& file, std::string& problem);

// The exchanges of a trace in the order they began, a line at a time. An
// exchange waits for its reply until the link's next send; the ones begun
// after it wait with it, at most kHeld of them, so memory stays bounded.
class Exchanges {
public:
    static constexpr std::size_t kHeld = 4096;

    // file "-" reads standard input. False with problem set when it cannot be read.
    bool open(const std::string& file, std::string& problem);
    // The next exchange, or false at the end (problem() set when a line did not read).
    bool next(Exchange& out);
    const std::string& problem() const { return problem_; }

private:
    struct Held {
        uint64_t serial;
        Exchange exchange;
        bool complete;
    };
    Held* find(uint64_t serial);
    void take(zelsim::TraceLine line);

    zelsim::TraceFile reader_;
    std::string name_;
    std::deque<Held> held_;
    std::map<uint32_t, uint64_t> waiting_;  // link -> the serial of the exchange whose reply is still to come
    uint64_t first_ = 0, next_ = 0;         // serials of held_.front() and of the next exchange
    bool done_ = false;
    std::string problem_;
};

// What the trace commands' options ask of the reading.
struct TraceOptions {
    bool sim = false;       // add the simulator's meanings
    bool hex = false;       // add the raw lines
    bool summary = false;   // count per link
    bool segments = false;  // every exchange of a transfer on its own line
    // The filters.
    std::optional<uint32_t> link;
    std::string kind;       // a request kind, or download, upload, refusals, failures
    std::string lines;      // A-B
    std::string from, to;   // times, as time= writes them (a prefix serves)
};

// With --sim, the simulator's meaning of a status or a failure code, else empty.
std::string meaningOf(unsigned code, const TraceOptions& options);

struct ExchangeOutcome {
    std::string text;                // "refused, controller status 36"
    std::optional<unsigned> status;  // the controller's status byte, when the reply carries one
    bool refused = false;
    bool failed = false;             // a transport failure, no reply, or a reply short of its form
    bool again = false;              // the controller asks for the segment again
    std::string meaning;             // with --sim, the simulator's meaning of the status or failure code
};

// What came of an exchange, from its reply's status byte or its results.
ExchangeOutcome describeOutcome(const Exchange& exchange, const TraceOptions& options);
// What it asked, from its request's bytes.
Request requestOf(const Exchange& exchange);
// How long it took, from its send's start to its reply's end; negative when
// the clock went backwards between the two.
std::optional<double> milliseconds(const Exchange& exchange);
std::string millisecondsText(double value);

// ---- Filters ----------------------------------------------------------------------

struct LineRange {
    std::size_t first = 0, last = SIZE_MAX;
};

// A-B, A- or -B: line numbers, both ends included.
std::optional<LineRange> lineRange(const std::string& text);

class TraceFilter {
public:
    explicit TraceFilter(const TraceOptions& options) : options_(options) {}
    // Reads --lines; false with problem set when it does not read.
    bool prepare(std::string& problem);
    bool keeps(const Exchange& exchange) const;
    // Whether any filter is given.
    bool any() const { return any_; }
    // Whether the time filters hold for a time as time= writes it.
    bool timeKept(const std::string& timeText) const;

private:
    bool kindMatches(const Exchange& exchange, const ExchangeOutcome& outcome) const;
    const TraceOptions& options_;
    LineRange lines_;
    bool any_ = false;
};

}  // namespace zel2cli
