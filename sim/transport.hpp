// The simulator's side of the transport: takes a request from a record, hands
// it to the controller and keeps the reply for that link until a receive asks
// for it. Before each reply a receive answers busy once (unless turned off),
// so that the caller's polling is exercised. A fault plan may pick exchanges
// of a link and make them fail (faults.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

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

// The record as the transport sees it: capacity word, length word, message.
// Only these accessors touch the caller's memory.
class RecordAccess {
public:
    explicit RecordAccess(void* record) noexcept : raw_(static_cast<uint8_t*>(record)) {}

    uint16_t capacity() const noexcept { return word(0); }
    uint16_t length() const noexcept { return word(2); }
    // The length word's count of message bytes, as the sender vouches for them.
    std::vector<uint8_t> message() const;
    // Stores at most capacity - 2 bytes of reply and writes the length word.
    void store(const std::vector<uint8_t>& reply) noexcept;

private:
    uint16_t word(std::size_t offset) const noexcept {
        return static_cast<uint16_t>(raw_[offset] | (raw_[offset + 1] << 8));
    }
    uint8_t* raw_;
};

class Transport {
public:
    Transport(Controller& controller, bool busy, FaultPlan faults = {})
        : controller_(controller), busy_(busy), faults_(std::move(faults)) {}

    // A send that the transport refuses itself (no record, too long) is no
    // exchange and is not counted.
    uint16_t send(uint32_t link, void* record, std::size_t room);
    uint16_t receive(uint32_t link, void* record);

private:
    struct Pending {
        std::vector<uint8_t> reply;
        uint64_t busyLeft = 0;
        std::optional<uint16_t> failure;  // the receive that would deliver the reply fails so
    };
    struct Link {
        uint64_t exchanges = 0;
        RequestCounts requests;
        std::deque<Pending> replies;
    };

    std::mutex mutex_;
    Controller& controller_;
    bool busy_;
    FaultPlan faults_;
    std::map<uint32_t, Link> links_;
};

}  // namespace zelsim
