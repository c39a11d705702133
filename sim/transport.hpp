// The simulator's side of the transport: the one place where the host's calls
// arrive, whatever answers them. It reads the host's records, counts the
// exchanges, carries out a fault plan's effects (faults.hpp) and keeps each
// link's replies until a receive asks for them. What the reply to a request
// is comes from a source: the model (the controller, the default) or a trace
// (the replay, replay.hpp), which also checks each call against the trace.
// Before each of the model's replies a receive answers busy once (unless
// turned off), so that the caller's polling is exercised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "controller.hpp"
#include "faults.hpp"
#include "operations.hpp"

namespace zelsim {

// Results of the transport operations; 6 is "no reply yet, poll again".
enum TransportResult : uint16_t {
    kSent = 0,
    kBusy = 6,
    kNoReplyPending = 0x8001,  // a receive with no request outstanding on the link
    kTooLong = 0x8002,         // a request longer than the operation carries
    kNoRecord = 0x8003,        // a null record address
    kFailure = 0x8004,         // the simulator could not serve the request
    kBadSetting = 0x8005,      // a setting, the fault plan or a replay's trace does not read: every call fails
    kDiverged = 0x8006,        // a replay's host left the trace on this link (replay.hpp)
};

// The longest wait that a fault plan's delay, or a replay's traced time, makes a call take.
inline constexpr std::chrono::milliseconds kMaxCallWait{kMaxDelayMilliseconds};

// The record as the transport sees it: capacity word, length word, message.
// Only these accessors touch the caller's memory.
class RecordAccess {
public:
    explicit RecordAccess(void* record) noexcept : raw_(static_cast<uint8_t*>(record)) {}

    uint16_t capacity() const noexcept { return head().u16(0); }
    uint16_t length() const noexcept { return head().u16(2); }
    // The reply bytes that the capacity word makes room for.
    std::size_t replyRoom() const noexcept { return capacity() >= 2 ? capacity() - 2u : 0; }
    // The length word's count of message bytes, as the sender vouches for them.
    std::vector<uint8_t> message() const;
    // Stores at most capacity - 2 bytes of reply and writes the length word.
    void store(std::span<const uint8_t> reply) noexcept;

private:
    Request head() const noexcept { return Request(std::span<const uint8_t>(raw_, 4)); }
    uint8_t* raw_;
};

// One call of the host, as its record and arguments read.
struct Call {
    enum class Record : uint8_t { bytes, length, null };

    Operation operation = Operation::send;
    std::optional<uint32_t> timeout;
    Record record = Record::null;   // a send's: its request, a length past its room, or no record
    uint16_t length = 0;            // a send's length word
    std::vector<uint8_t> request;   // a send's message, when it is within room
    std::size_t room = 0;           // a send's room for request bytes; a receive's for reply bytes
};

// The reply that ends an exchange, as a source gives it.
struct Answer {
    std::vector<uint8_t> reply;
    bool stores = true;   // the reply goes into the host's record (false: a receive that gives none)
    bool whole = false;   // the reply must fit the host's record as it is (a traced one): else the source says what
    uint64_t busy = 0;    // busy answers before it
    uint16_t result = kSent;
    std::chrono::microseconds wait{0};  // how long the receive that gives it takes
    std::optional<std::size_t> tag;     // which of the source's answers it is: a trace's line number
};

// Where replies come from. Every call runs under the transport's lock, one at a time.
class ReplySource {
public:
    virtual ~ReplySource() = default;

    // What the source says of a send before the transport carries it out.
    struct Taking {
        std::optional<uint16_t> refusal;     // the call goes no further: this result at once
        std::optional<uint16_t> result;      // the send's result; none: the transport's own
        std::chrono::microseconds wait{0};   // how long the send takes
        std::optional<std::size_t> replyTag; // the tag of the answer that will end the exchange, when the source knows it
    };
    virtual Taking take(uint32_t link, const Call& call) = 0;

    // The reply to a request that the transport took, after the send's wait.
    // instead: a fault's reply in place of the source's; lost: a fault made
    // the request never arrive. None when the receive brings the answer (a
    // replay's) or there is none; failure: the send fails so.
    struct Answered {
        std::optional<Answer> answer;
        std::optional<uint16_t> failure;
    };
    virtual Answered answer(uint32_t link, const Call& call, const std::vector<uint8_t>* instead, bool lost) = 0;

    // What the source says of a receive: a refusal, or its own answer for the
    // call (valid until the next call of the source); neither: the
    // transport's replies of the link answer it.
    struct Hearing {
        std::optional<uint16_t> refusal;
        const Answer* answer = nullptr;
    };
    virtual Hearing hear(uint32_t link, const Call& call) = 0;
    // A whole answer that the host's record has no room for: the result.
    virtual uint16_t tooLong(uint32_t link, const Call& call, std::size_t replyBytes) = 0;
    // A receive that ended the exchange was answered; a failure result, or none.
    virtual std::optional<uint16_t> answered(uint32_t link) = 0;
};

class Transport {
public:
    // Waits a call out: a fault plan's delay, a replay's traced time.
    using Wait = std::function<void(std::chrono::milliseconds)>;

    // The model: the controller answers.
    Transport(Controller& controller, bool busy, FaultPlan faults = {});
    // Another source, which outlives the transport; wait is asked for every send that the source takes.
    Transport(ReplySource& source, FaultPlan faults, Wait wait);
    ~Transport();

    // A send that the transport refuses itself (no record, too long) is no
    // exchange and is not counted.
    uint16_t send(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record, std::size_t room);
    uint16_t receive(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record);
    uint16_t send(uint32_t link, void* record, std::size_t room) {
        return send(link, Operation::send, std::nullopt, record, room);
    }
    uint16_t receive(uint32_t link, void* record) { return receive(link, Operation::receive, std::nullopt, record); }

    // The lock that every call holds, for a source's readers outside a call.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

private:
    struct Pending {
        FaultEffects effects;
        std::optional<std::vector<uint8_t>> instead;  // a fault's reply in place of the source's
        std::optional<Answer> answer;                 // the source's, when the send gave it
        std::optional<std::size_t> tag;               // else the tag of the source's answer it shapes
    };
    struct Link {
        uint64_t exchanges = 0;
        RequestCounts requests;
        std::deque<Pending> replies;
        uint64_t busyGiven = 0;  // busy answers given for the reply that comes next
    };
    void pause(std::unique_lock<std::mutex>& lock, std::chrono::microseconds time);

    std::mutex mutex_;
    std::unique_ptr<ReplySource> model_;
    ReplySource& source_;
    FaultPlan faults_;
    Wait wait_;
    std::map<uint32_t, Link> links_;
};

}  // namespace zelsim
