// How a reply becomes a StatusCode, and the phase marks of the transfer drivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.hpp"
#include "record.hpp"
#include "zel2.h"

namespace zel {

// A reply byte taken as the result, zero-extended.
inline StatusCode statusByte(RecordRef reply, std::size_t offset) noexcept { return reply.message().get8(offset); }

inline bool isNegative(RecordRef reply) noexcept { return reply.message().get8(0) == kNegativeReply; }

// The rule of the replies that carry no status: 253 for a negative reply, else 0.
inline StatusCode negativeOrOk(RecordRef reply) noexcept {
    return isNegative(reply) ? StatusCode{ZEL_ERR_NEGATIVE} : StatusCode{0};
}

// The failing step's code with the driver's phase mark in its high byte.
constexpr StatusCode withPhase(StatusCode code, PhaseMark mark) noexcept {
    return static_cast<StatusCode>(code | (static_cast<unsigned>(mark) << 8));
}

// ExchangeStep dispatch for the split exports, after their own argument tests:
// step 2 runs the reply half alone, step 1 the request half alone, any other
// value both.
template <class RequestHalf, class ReplyHalf>
[[gnu::always_inline]] inline StatusCode runSteps(ExchangeStep step, RequestHalf&& request, ReplyHalf&& reply) noexcept {
    if (step != ZEL_STEP_REPLY) {
        if (const StatusCode sent = request(); sent != 0) return sent;
        if (step == ZEL_STEP_REQUEST) return 0;
    }
    return reply();
}

}  // namespace zel
