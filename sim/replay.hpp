// The replay: the simulator answers from an exchange trace instead of from
// its model (ZEL2_SIM_REPLAY). Each link replays its own lines in order; each
// call of the host must be the one the link's next line shows, with the same
// operation, time-out and request bytes. A receive line gives back its busy
// answers, then its reply and result. Anything else is a divergence: that
// call and every later one on the link fail with kDiverged, and one line
// says where and how the host left the trace.
//
// Each link reads the trace through a reader of its own, so that a trace of
// any size replays in the memory of a few lines, however far apart the
// links' lines lie.
//
// With a position file (ZEL2_SIM_REPLAY_POS) the links' positions outlive the
// process, so that a session of several processes, one after another,
// replays as one; a divergence is kept there too, and the file names its
// trace by size and a hash of its first and last lines. Without one, lines
// left unreplayed at the process's end are reported with their numbers.
//
// The replay is a source of replies behind the simulator's one transport
// (transport.hpp): the transport reads the host's records, counts the
// exchanges and carries out a fault plan's effects on top of the traced
// replies, as it does on the model's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults.hpp"
#include "operations.hpp"
#include "trace_reader.hpp"
#include "transport.hpp"

namespace zelsim {

// The longest wait that a trace's times or a fault plan make a reply take.
inline constexpr std::chrono::milliseconds kMaxReplayWait = kMaxCallWait;

// ---- The position file ----------------------------------------------------------

// Which trace a position file belongs to.
struct TraceIdentity {
    uint64_t size = 0;
    uint64_t first = 0;  // FNV-1a hashes of the first and the last line
    uint64_t last = 0;
    bool operator==(const TraceIdentity&) const = default;
};
// The identity of a trace file; false with problem set when it does not read.
bool identifyTrace(const std::string& file, TraceIdentity& identity, std::string& problem);

struct LinkPosition {
    bool end = false;        // every line of the link replayed
    std::size_t next = 0;    // else the number of the line it replays next
    uint64_t at = 0;         // and where that line begins
    bool diverged = false;   // the link left the trace at next (or after its end)
};
struct Positions {
    TraceIdentity trace;
    std::map<uint32_t, LinkPosition> links;  // the links that have moved
};
std::string positionsText(const Positions& positions);
// False with problem ("line N: reason") when the text is no position file.
bool parsePositions(std::string_view text, Positions& positions, std::string& problem);

// Lines of a trace that a replay left, per link, after positions (links not
// in positions: from the top). At most kShownLeft numbers per link are kept.
inline constexpr std::size_t kShownLeft = 8;
struct LinesLeft {
    uint64_t count = 0;
    std::vector<std::size_t> numbers;  // the first of them
};
std::map<uint32_t, LinesLeft> linesLeft(const std::string& trace, const Positions& positions, std::string& problem);
// "link 5: 3 lines left (12, 14, 16)" for every link, "; " between them.
std::string linesLeftText(const std::map<uint32_t, LinesLeft>& left);

struct ReplaySettings {
    std::string trace;      // ZEL2_SIM_REPLAY
    std::string positions;  // ZEL2_SIM_REPLAY_POS; empty: every process replays from the top
    bool timing = false;    // ZEL2_SIM_REPLAY_TIMING: replies take the traced time
};

class Replay : private ReplySource {
public:
    // Waits before a reply: the traced time (with timing), a fault plan's
    // delay, or 0. Tests hand in their own.
    using Wait = Transport::Wait;
    // One line for whoever watches the process (report.hpp).
    using Report = std::function<void(const std::string&)>;

    // The trace and the positions, read now; null with problem set when
    // either does not read, or when timing is asked of a trace without times.
    static std::unique_ptr<Replay> open(const ReplaySettings& settings, FaultPlan faults, Wait wait, Report report,
                                        std::string& problem);

    // Without a position file, reports the lines left unreplayed.
    ~Replay() override;

    // The simulator's transport, with the trace as the source of its replies.
    Transport& transport() noexcept { return *transport_; }
    uint16_t send(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record, std::size_t room) {
        return transport_->send(link, operation, timeout, record, room);
    }
    uint16_t receive(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record) {
        return transport_->receive(link, operation, timeout, record);
    }

    // The links' places now, as a position file would hold them.
    Positions positions();

private:
    struct Link {
        std::unique_ptr<TraceFile> reader;  // its own place in the trace
        std::optional<TraceLine> line;      // the next of the link's lines, read ahead
        uint64_t lineAt = 0;                // where it begins
        bool ended = false;                 // no line of the link is left
        std::optional<TraceLine> before;    // the line replayed last, for a reply's words
        bool moved = false;
        bool diverged = false;
        Answer answer;                      // the next line's, a receive's, once the host asks for it
        std::size_t answerOf = 0;           // the number of the line it was made of
    };
    // Where and how the host left the trace: the field that differs, in
    // the request's own terms, and the bytes.
    struct Difference {
        std::string field;
        std::string bytes;
    };

    Replay(ReplaySettings settings, TraceIdentity identity, Report report);
    bool readPositions(std::string& problem);
    bool writePositions();
    Positions positionsNow();
    Link& linkOf(uint32_t number);
    // The link's next line, read ahead; null when none is left, or when the
    // trace stops reading (reported, and the link fails).
    const TraceLine* peek(Link& link, uint32_t number);
    void advance(Link& link);
    uint16_t diverge(uint32_t number, Link& link, const Call& call, const Difference& difference);
    // Null when the link may go on, else the result its call fails with.
    std::optional<uint16_t> usable(uint32_t number, Link*& link);
    // The link's next line, when the call is the one it shows (operation and
    // time-out); else the call's result: a failure, or a divergence recorded.
    std::optional<uint16_t> nextLine(uint32_t number, const Call& call, Link*& link, const TraceLine*& line);

    // The source's side: each call checked against the link's next line.
    Taking take(uint32_t link, const Call& call) override;
    Answered answer(uint32_t link, const Call& call, const std::vector<uint8_t>* instead, bool lost) override;
    Hearing hear(uint32_t link, const Call& call) override;
    uint16_t tooLong(uint32_t link, const Call& call, std::size_t replyBytes) override;
    std::optional<uint16_t> answered(uint32_t link) override;

    ReplaySettings settings_;
    TraceIdentity identity_;
    Report report_;
    std::map<uint32_t, Link> links_;
    bool positionsBroken_ = false;
    bool traceBroken_ = false;
    std::unique_ptr<Transport> transport_;  // last: it calls back into the members above
};

}  // namespace zelsim
