// The request exchange: the send half, the reply half, and both together.
// Every export that talks to the controller goes through these three.
#pragma once

#include <cstdint>

#include "record.hpp"
#include "zel2.h"

namespace zel {

enum class SendKind : uint8_t { Plain, TimeOut, Long };

// Which transport operations an exchange uses. The long send's reply comes
// over the plain receive; the time-out form passes one value to every call.
// Small enough to pass by value, in registers.
struct Channel {
    LinkHandle link;
    SendKind kind = SendKind::Plain;
    TimeOutValue timeout = 0;

    static constexpr Channel plain(LinkHandle link) noexcept { return {link, SendKind::Plain, 0}; }
    static constexpr Channel withTimeout(LinkHandle link, TimeOutValue timeout) noexcept {
        return {link, SendKind::TimeOut, timeout};
    }
    static constexpr Channel longSend(LinkHandle link) noexcept { return {link, SendKind::Long, 0}; }
};

// Sends the request: its length word and that many message bytes.
StatusCode sendRequest(Channel channel, RecordRef request) noexcept;

// Prepares the reply record once (an own record cleared, then the capacity
// word written) and receives into it, yielding between polls for as long as
// the transport answers ZEL_BUSY. A capacity beyond the record's room is
// refused with ZEL_ERR_ARGUMENT before anything is received.
StatusCode receiveReply(Channel channel, RecordRef reply, uint16_t capacity) noexcept;

// Both halves; a failed send ends the exchange before any receive.
StatusCode exchange(Channel channel, RecordRef request, RecordRef reply, uint16_t capacity) noexcept;

}  // namespace zel
