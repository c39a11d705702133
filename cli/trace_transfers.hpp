// The transfers of a trace: the exchanges of one download or upload (its
// open, its segments and its close, whole-file, stepwise or request by
// request alike) grouped into one, with what it moved and what came of it.
// trace show folds a transfer into one line by it, and trace timeline draws
// it as one bar. A transfer begins at its open (or, in a trace cut short,
// at a segment) and ends at its close, at an upload's last segment once
// another request or process follows, or unfinished at another request on
// its link; a close with no transfer under way stands alone. A link has at
// most one transfer under way, so the grouping holds one summary per link,
// whatever the trace's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "trace_exchanges.hpp"

namespace zel2cli {

struct Transfer {
    enum class Kind : uint8_t { download, upload };
    enum class Result : uint8_t { done, refused, failed, unfinished };

    uint64_t id = 0;                // from 1, in the order the transfers began
    uint32_t link = 0;
    Kind kind = Kind::download;
    std::string program;            // "program 1234", a designation, or "a program the trace does not name"
    uint64_t bytes = 0;             // of the segments the controller took (a download) or gave (an upload)
    uint64_t segments = 0;          // segments sent or asked for, each once
    uint64_t resends = 0;           // segments sent or asked for again
    uint64_t exchanges = 0;
    std::size_t firstLine = 0, lastLine = 0;
    std::optional<int64_t> start, end;  // microseconds, when the lines have times
    std::string startText;          // the first line's time=, as written
    Result result = Result::done;
    std::string outcome;            // for a transfer that did not succeed: what, where ("refused, ... at segment 3, line 27")
    std::optional<unsigned> status; // the controller status of a refusal
    std::string meaning;            // with --sim, the simulator's meaning of the status or failure code
    bool kept = false;              // an exchange of it passed the filters

    const char* kindName() const { return kind == Kind::download ? "download" : "upload"; }
    const char* resultName() const;
    // Milliseconds from its first send to its last reply, when the lines have times.
    std::optional<double> milliseconds() const;

private:
    friend class Transfers;
    bool closed = false;            // closed, or an upload's last segment came
    bool anySegment = false;
    uint32_t highest = 0;           // the highest segment number so far
};

class Transfers {
public:
    explicit Transfers(const TraceOptions& options) : options_(options) {}
    // Places the next exchange of the trace, in the order Exchanges gives
    // them, and kept when it passed the filters: the id of the transfer it
    // belongs to, or 0. The transfers it ends come out of takeEnded().
    uint64_t place(const Exchange& exchange, bool kept);
    // At the trace's end: the transfers still under way end unfinished.
    void finish();
    bool takeEnded(Transfer& out);

private:
    void end(uint32_t link, const std::string& why);
    const TraceOptions& options_;
    std::map<uint32_t, Transfer> open_;  // link -> its transfer under way
    std::deque<Transfer> ended_;
    uint64_t next_ = 1;
};

}  // namespace zel2cli
