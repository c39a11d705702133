// The fault plan: rules that pick exchanges of a link and make them fail on
// purpose, so that a host's failure handling can be tried out. An exchange
// is one send and the receives that follow it up to its reply; exchanges are
// counted per link from 1. The plan is pure data: the transport counts, asks
// which effects apply and carries them out, so a plan gives the same run on
// every platform.
//
//   rule    = [ "link" L ] pick action { action }
//   pick    = "exchange" N | "every" N | "from" N | "request" CODE[":"SERVICE] N
//           | "after" CODE[":"SERVICE] N
//   action  = "send-error" C | "receive-error" C | "negative" S | "status" S
//           | "cut" K | "echo" N | "busy" M | "delay" D
//
// Rules are separated by ";" (and by line ends in a file, where "#" starts a
// comment). docs/tools.md describes each word.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelsim {

// What happens to one exchange. Several rules may pick the same exchange:
// their actions add up, and of two actions of one kind the later rule's holds.
struct FaultEffects {
    std::optional<uint16_t> sendError;     // the send fails; the request never arrives
    std::optional<uint16_t> receiveError;  // the request arrives, the receive of its reply fails
    std::optional<uint8_t> negative;       // a negative reply instead of the controller's
    std::optional<uint8_t> status;         // the controller refuses the request with this status
    std::optional<uint16_t> cut;           // the reply cut to this many bytes
    std::optional<uint16_t> echo;          // this segment number echoed in a segment reply
    std::optional<uint32_t> busy;          // busy answers before the reply
    std::optional<uint32_t> delay;         // milliseconds before the reply comes

    bool any() const noexcept {
        return sendError || receiveError || negative || status || cut || echo || busy || delay;
    }
};

// Which request a send carries, for the rules that pick by request: its code
// and, for the service requests (code F5), the service number, which is byte
// 2 behind a 0 byte (F5 00 46), or byte 1 (F5 50).
struct RequestKind {
    std::optional<uint8_t> code;  // none for an empty request
    std::optional<uint8_t> service;

    static RequestKind of(std::span<const uint8_t> request) noexcept;
};

// The requests of one link so far, by code and by code and service.
struct RequestCounts {
    std::map<uint8_t, uint64_t> byCode;
    std::map<uint16_t, uint64_t> byService;  // code << 8 | service

    // Requests with code (and service, when given).
    uint64_t of(uint8_t code, std::optional<uint8_t> service) const noexcept;
};

// The counts of one exchange that rules pick by.
struct ExchangeCount {
    uint32_t link = 0;
    uint64_t exchange = 0;       // of the link, from 1
    RequestKind kind;
    uint64_t ofCode = 0;         // requests of the link with this code, this one included
    uint64_t ofService = 0;      // requests of the link with this code and service
    const RequestCounts* seen = nullptr;  // every request of the link up to this one, this one included
};

// Counts one more exchange of link, carrying request, in the link's exchanges
// and requests; the counts point into requests.
ExchangeCount countExchange(uint32_t link, uint64_t& exchanges, RequestCounts& requests,
                            std::span<const uint8_t> request);

inline constexpr uint32_t kMaxDelayMilliseconds = 60000;

class FaultPlan {
public:
    // The rules of text; where says where the text came from, for problems.
    // Empty with problem set when a rule does not read.
    static std::optional<FaultPlan> parse(std::string_view text, const std::string& where, std::string& problem);

    bool empty() const noexcept { return rules_.empty(); }
    FaultEffects effects(const ExchangeCount& count) const;

private:
    enum class Pick { exchange, every, from, request, after };
    struct Rule {
        std::optional<uint32_t> link;
        Pick pick = Pick::exchange;
        uint64_t n = 0;
        uint8_t code = 0;
        std::optional<uint8_t> service;
        FaultEffects effects;
    };
    static std::optional<Rule> parseRule(std::string_view text, std::string& problem);
    static bool picks(const Rule& rule, const ExchangeCount& count) noexcept;

    std::vector<Rule> rules_;
};

// The plan that ZEL2_SIM_FAULTS gives: rules, or "@FILE" for a file of rules.
std::optional<FaultPlan> loadFaultPlan(const char* setting, std::string& problem);

}  // namespace zelsim
