/*
 * Runs a request and its reply over the transport, with the channel's kind choosing the
 * operations; the reply half polls until the answer is something other than ZEL_BUSY.
 */
#include "exchange.hpp"

#include "transport.hpp"

namespace zel {

StatusCode sendRequest(Channel channel, RecordRef request) noexcept {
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

StatusCode receiveReply(Channel channel, RecordRef reply, uint16_t capacity) noexcept {
    // The capacity counts two bytes more than the message, so a reply with room 8 takes at most
    // 10.
    if (capacity < 2 || capacity - 2u > reply.room()) return ZEL_ERR_ARGUMENT;
    if (reply.owned()) reply.clear();
    reply.setCapacity(capacity);

    // The time-out goes to each receive call anew and nothing counts the polls, so repeated
    // ZEL_BUSY answers keep the caller here.
    for (;;) {
        const StatusCode result = channel.kind == SendKind::TimeOut
                                      ? travex_receive_timeout(channel.link, reply.raw(), channel.timeout)
                                      : travex_receive(channel.link, reply.raw());
        if (result != ZEL_BUSY) return result;
        yieldSlice();
    }
}

StatusCode exchange(Channel channel, RecordRef request, RecordRef reply, uint16_t capacity) noexcept {
    if (const StatusCode sent = sendRequest(channel, request); sent != 0) return sent;
    return receiveReply(channel, reply, capacity);
}

}  // namespace zel
