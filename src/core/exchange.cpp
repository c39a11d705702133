#include "exchange.hpp"

#include "transport.hpp"

namespace zel {

StatusCode sendRequest(const Channel& channel, RecordRef request) noexcept {
    const TransportOps& ops = transport();
    switch (channel.kind) {
        case SendKind::TimeOut:
            return ops.sendTimeout(channel.link, request.raw(), channel.timeout);
        case SendKind::Long:
            return ops.sendLong(channel.link, request.raw());
        case SendKind::Plain:
            break;
    }
    return ops.send(channel.link, request.raw());
}

StatusCode receiveReply(const Channel& channel, RecordRef reply, uint16_t capacity) noexcept {
    if (capacity < 2 || capacity - 2u > reply.room()) return ZEL_ERR_ARGUMENT;
    if (reply.owned()) reply.clear();
    reply.setCapacity(capacity);

    const TransportOps& ops = transport();
    for (;;) {
        const StatusCode result = channel.kind == SendKind::TimeOut
                                      ? ops.receiveTimeout(channel.link, reply.raw(), channel.timeout)
                                      : ops.receive(channel.link, reply.raw());
        if (result != ZEL_BUSY) return result;
        yieldSlice();
    }
}

StatusCode exchange(const Channel& channel, RecordRef request, RecordRef reply, uint16_t capacity) noexcept {
    if (const StatusCode sent = sendRequest(channel, request); sent != 0) return sent;
    return receiveReply(channel, reply, capacity);
}

}  // namespace zel
