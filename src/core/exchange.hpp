// The request exchange: the send half, the reply half, and both together.
// Every export that talks to the controller goes through these three, and
// only they call the transport. They are inline, so that each record's size
// and capacity are known where its exchange runs.
#pragma once

#include <cstdint>

#include "record.hpp"
#include "transport.hpp"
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
inline StatusCode sendRequest(Channel channel, RecordRef request) noexcept {
    switch (channel.kind) {
        case SendKind::TimeOut:
            return travex_send_timeout(channel.link, request.raw(), channel.timeout);
        case SendKind::Long:
            return travex_send_long(channel.link, request.raw());
        case SendKind::Plain:
            break;
    }
    return travex_send(channel.link, request.raw());
}

// Prepares the reply record once (an own record cleared, then the capacity
// word written) and receives into it, yielding between polls for as long as
// the transport answers ZEL_BUSY. A capacity beyond the record's room is
// refused with ZEL_ERR_ARGUMENT before anything is received.
inline StatusCode receiveReply(Channel channel, RecordRef reply, uint16_t capacity) noexcept {
    if (capacity < 2 || capacity - 2u > reply.room()) return ZEL_ERR_ARGUMENT;
    reply.prepareReply(capacity);

    for (;;) {
        const StatusCode result = channel.kind == SendKind::TimeOut
                                      ? travex_receive_timeout(channel.link, reply.raw(), channel.timeout)
                                      : travex_receive(channel.link, reply.raw());
        if (result != ZEL_BUSY) return result;
        yieldSlice();
    }
}

// Both halves; a failed send ends the exchange before any receive.
inline StatusCode exchange(Channel channel, RecordRef request, RecordRef reply, uint16_t capacity) noexcept {
    if (const StatusCode sent = sendRequest(channel, request); sent != 0) return sent;
    return receiveReply(channel, reply, capacity);
}

}  // namespace zel
