/*
 * Builds and sends object read and write requests, and receives their replies, as separate halves
 * that share no state. Both request kinds start with the same 8-byte header, and arguments are
 * tested before anything is sent or received. A caller runs the send half first and then the
 * matching receive half on the same link, giving the receive half the byte count again, since
 * nothing is remembered between them.
 */
#include "object_requests.hpp"

#include "core/protocol.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"

namespace zel {

namespace {

// The form with the extra byte counts four zero bytes behind the header.
constexpr std::size_t kReadExtraTrailer = 4;
constexpr std::size_t kReadRequestRoom = 8 + kReadExtraTrailer;

// Code, 0, type, the extra byte (0 in the plain form), first object, count.
inline void putHeader(RequestWriter& writer, uint8_t code, ObjectRun run) noexcept {
    // The 16-bit values go least significant byte first: first = 0x0102 becomes 02 01.
    const uint8_t header[8] = {code,
                               0,
                               run.type,
                               run.withExtra ? run.extra : uint8_t{0},
                               static_cast<uint8_t>(run.first),
                               static_cast<uint8_t>(run.first >> 8),
                               static_cast<uint8_t>(run.count),
                               static_cast<uint8_t>(run.count >> 8)};
    writer.putBytes(header, sizeof header);
}

}  // namespace

StatusCode checkReadReply(const uint8_t* destination, std::size_t bytes) noexcept {
    // Tested before the pointer, so an oversized count is refused even with a valid destination.
    // Zero bytes need no destination.
    if (bytes > kMaxReadBytes) return ZEL_ERR_ARGUMENT;
    if (bytes > 0 && destination == nullptr) return ZEL_ERR_ARGUMENT;
    return 0;
}

StatusCode sendObjectRead(Channel channel, ObjectRun run) noexcept {
    Record<kReadRequestRoom> request;
    RequestWriter writer(request);
    putHeader(writer, request::kReadObjects, run);
    if (run.withExtra) writer.zeros(kReadExtraTrailer);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return sendRequest(channel, request);
}

StatusCode receiveObjectRead(Channel channel, uint8_t* destination, std::size_t bytes) noexcept {
    // Repeated here because the reply half can be called alone; it also keeps the narrowing below
    // within the record's 128 bytes.
    if (const StatusCode rc = checkReadReply(destination, bytes); rc != 0) return rc;
    Record<kReadReplyRoom> record;
    // Only the bytes the capacity word admits are cleared and read.
    const RecordRef reply = record.ref().narrowed(bytes + kReadDataOffset);
    // The capacity is 2 more than the message room: 4 data bytes give 4 + 2 + 2 = 8, and the
    // largest read, 126, gives 130.
    const auto capacity = static_cast<uint16_t>(bytes + kReadDataOffset + 2);
    if (const StatusCode rc = receiveReply(channel, reply, capacity); rc != 0) return rc;
    if (isNegative(reply)) return ZEL_ERR_NEGATIVE;
    // The length word is not consulted: data the reply lacks reads as 0.
    reply.message().getBytes(kReadDataOffset, destination, bytes);
    return 0;
}

StatusCode sendObjectWrite(Channel channel, ObjectRun run, const uint8_t* data, std::size_t bytes) noexcept {
    // The limit is 136 - 8 = 128 bytes with the extra byte, and 122 in the plain form, whose six
    // trailing zeros need room too.
    if (bytes > maxWriteBytes(run.withExtra)) return ZEL_ERR_ARGUMENT;
    if (bytes > 0 && data == nullptr) return ZEL_ERR_ARGUMENT;
    Record<kWriteRequestRoom> request;
    RequestWriter writer(request);
    putHeader(writer, request::kWriteObjects, run);
    writer.putBytes(data, bytes);
    // The reverse of a read request, where the form with the extra byte is the one that gets
    // trailing zeros.
    if (!run.withExtra) writer.zeros(kWriteTrailer);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return sendRequest(channel, request);
}

StatusCode receiveObjectWrite(Channel channel, RecordRef record) noexcept {
    if (const StatusCode rc = receiveReply(channel, record, kWriteReplyCapacity); rc != 0) return rc;
    return negativeOrOk(record);
}

}  // namespace zel
