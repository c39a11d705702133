// The exchange shape that most requests share: a short request and a reply of
// a few bytes, of which one byte is the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exchange.hpp"
#include "protocol.hpp"
#include "record.hpp"
#include "request_writer.hpp"
#include "result.hpp"

namespace zel {

// Room of the short request and reply records: the longest short request is
// 14 bytes, the longest short reply 7 (capacity word 9).
using ShortRequest = Record<16>;
using ShortReply = Record<8>;

// F5 00 service: the head of the services that name themselves in byte 2.
inline void putServiceHead(RequestWriter& writer, uint8_t service) noexcept {
    writer.putAll(request::kService, 0x00, service);
}

// Runs the exchange and returns the reply byte at statusOffset, or the
// transport's failure code.
inline StatusCode statusExchange(Channel channel, RecordRef request, uint16_t capacity,
                                 std::size_t statusOffset) noexcept {
    ShortReply reply;
    if (const StatusCode rc = exchange(channel, request, reply, capacity); rc != 0) return rc;
    return statusByte(reply, statusOffset);
}

}  // namespace zel
