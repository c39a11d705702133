// The replay: the simulator answers from an exchange trace instead of from
// its model (ZEL2_SIM_REPLAY). Each link replays its own lines in order; each
// call of the host must be the one the link's next line shows, with the same
// operation, time-out and request bytes. A receive line gives back its busy
// answers, then its reply and result. Anything else is a divergence: that
// call and every later one on the link fail with kDiverged, and one line
// says where and how the host left the trace.
//
// With a position file (ZEL2_SIM_REPLAY_POS) the links' positions outlive the
// process, so that a session of several processes, one after another,
// replays as one. A fault plan applies on top of the traced replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.hpp"
#include "operations.hpp"
#include "trace_reader.hpp"

namespace zelsim {

// The longest wait that a trace's times or a fault plan make a reply take.
inline constexpr std::chrono::milliseconds kMaxReplayWait{kMaxDelayMilliseconds};

struct ReplaySettings {
    std::string trace;      // ZEL2_SIM_REPLAY
    std::string positions;  // ZEL2_SIM_REPLAY_POS; empty: every process replays from the top
    bool timing = false;    // ZEL2_SIM_REPLAY_TIMING: replies take the traced time
};

class Replay {
public:
    // Waits before a reply: the traced time (with timing), a fault plan's
    // delay, or 0. Tests hand in their own.
    using Wait = std::function<void(std::chrono::milliseconds)>;
    // One line for whoever watches the process (report.hpp).
    using Report = std::function<void(const std::string&)>;

    // The trace and the positions, read now; null with problem set when
    // either does not read, or when timing is asked of a trace without times.
    static std::unique_ptr<Replay> open(const ReplaySettings& settings, FaultPlan faults, Wait wait, Report report,
                                        std::string& problem);

    uint16_t send(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record, std::size_t room);
    uint16_t receive(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record);

private:
    // A fault plan's effects on the receive that ends an exchange.
    struct Planned {
        std::size_t line = 0;  // the index of the receive line they apply to
        FaultEffects effects;
        std::vector<uint8_t> request;
    };
    struct Link {
        std::vector<std::size_t> lines;  // indexes into lines_, in order
        std::size_t next = 0;            // the next of lines to replay
        uint64_t busyGiven = 0;          // busy answers given for the next line, a receive
        bool diverged = false;
        std::optional<Planned> planned;
        uint64_t exchanges = 0;          // for the fault plan, as the model's transport counts
        std::map<uint8_t, uint64_t> byCode;
        std::map<uint16_t, uint64_t> byService;
    };
    // What the host's call brought, for a divergence's words.
    struct Came {
        Operation operation;
        std::optional<uint32_t> timeout;
        const void* record;
        std::size_t room;  // a send's room
    };

    Replay(ReplaySettings settings, std::vector<TraceLine> lines, FaultPlan faults, Wait wait, Report report);
    bool readPositions(std::string& problem);
    bool writePositions();
    void advance(Link& link);
    uint16_t diverge(uint32_t number, Link& link, const Came& came, const std::string& difference);
    ExchangeCount count(uint32_t number, Link& link, const std::vector<uint8_t>& request);

    std::mutex mutex_;
    ReplaySettings settings_;
    std::vector<TraceLine> lines_;
    FaultPlan faults_;
    Wait wait_;
    Report report_;
    std::map<uint32_t, Link> links_;
    bool positionsBroken_ = false;
};

}  // namespace zelsim
