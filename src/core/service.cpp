/*
 * Reduces an exchange to one StatusCode: the transport's nonzero code, or else the reply byte at
 * statusOffset.
 */
#include "service.hpp"

#include "result.hpp"

namespace zel {

StatusCode statusExchange(Channel channel, RecordRef request, uint16_t capacity, std::size_t statusOffset) noexcept {
    ShortReply reply;
    if (const StatusCode rc = exchange(channel, request, reply, capacity); rc != 0) return rc;
    return statusByte(reply, statusOffset);
}

}  // namespace zel
