// The simulator's side of the transport: takes a request from a record, hands
// it to the controller and keeps the reply for that link until a receive asks
// for it. Before each reply a receive answers busy once (unless turned off),
// so that the caller's polling is exercised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "controller.hpp"

namespace zelsim {

// Results of the transport operations; 6 is "no reply yet, poll again".
enum TransportResult : uint16_t {
    kSent = 0,
    kBusy = 6,
    kNoReplyPending = 0x8001,  // a receive with no request outstanding on the link
    kTooLong = 0x8002,         // a request longer than the operation carries
    kNoRecord = 0x8003,        // a null record address
    kFailure = 0x8004,         // the simulator could not serve the request
    kBadSetting = 0x8005,      // a setting that does not read: every call fails
};

// Message bytes that each send operation carries.
inline constexpr std::size_t kPlainSendBytes = 136;
inline constexpr std::size_t kTimeoutSendBytes = 128;
inline constexpr std::size_t kLongSendBytes = 984;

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
    Transport(Controller& controller, bool busy) : controller_(controller), busy_(busy) {}

    uint16_t send(uint32_t link, void* record, std::size_t room);
    uint16_t receive(uint32_t link, void* record);

private:
    struct Pending {
        std::vector<uint8_t> reply;
        bool busyAnswered = false;
    };

    std::mutex mutex_;
    Controller& controller_;
    bool busy_;
    std::map<uint32_t, std::deque<Pending>> replies_;
};

}  // namespace zelsim
