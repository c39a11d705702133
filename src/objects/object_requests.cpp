#include "object_requests.hpp"

#include "core/result.hpp"

namespace zel {

namespace {

constexpr uint8_t kReadObjects = 0x36;
constexpr uint8_t kWriteObjects = 0x37;
constexpr std::size_t kHeader = 8;
// The form with the extra byte counts four zero bytes behind the header.
constexpr std::size_t kReadExtraTrailer = 4;
constexpr std::size_t kReadRequestRoom = kHeader + kReadExtraTrailer;

void putHeader(const ByteArea& message, uint8_t code, const ObjectRun& run) noexcept {
    message.put8(0, code);
    message.put8(1, 0);
    message.put8(2, run.type);
    message.put8(3, run.withExtra ? run.extra : 0);
    message.put16(4, run.first);
    message.put16(6, run.count);
}

}  // namespace

StatusCode checkReadReply(const uint8_t* destination, std::size_t bytes) noexcept {
    if (bytes > kMaxReadBytes) return ZEL_ERR_ARGUMENT;
    if (bytes > 0 && destination == nullptr) return ZEL_ERR_ARGUMENT;
    return 0;
}

StatusCode sendObjectRead(const Channel& channel, const ObjectRun& run) noexcept {
    Record<kReadRequestRoom> request;
    putHeader(request.message(), kReadObjects, run);
    std::size_t length = kHeader;
    if (run.withExtra) {
        request.message().fill(kHeader, kReadExtraTrailer, 0);
        length += kReadExtraTrailer;
    }
    request.setLength(static_cast<uint16_t>(length));
    return sendRequest(channel, request);
}

StatusCode receiveObjectRead(const Channel& channel, uint8_t* destination, std::size_t bytes) noexcept {
    if (const StatusCode rc = checkReadReply(destination, bytes); rc != 0) return rc;
    Record<kReadReplyRoom> reply;
    const auto capacity = static_cast<uint16_t>(bytes + kReadDataOffset + 2);
    if (const StatusCode rc = receiveReply(channel, reply, capacity); rc != 0) return rc;
    if (isNegative(reply)) return ZEL_ERR_NEGATIVE;
    // The length word is not consulted: data the reply lacks reads as 0.
    reply.message().getBytes(kReadDataOffset, destination, bytes);
    return 0;
}

StatusCode sendObjectWrite(const Channel& channel, const ObjectRun& run, const uint8_t* data,
                           std::size_t bytes) noexcept {
    if (bytes > maxWriteBytes(run.withExtra)) return ZEL_ERR_ARGUMENT;
    if (bytes > 0 && data == nullptr) return ZEL_ERR_ARGUMENT;
    Record<kWriteRequestRoom> request;
    const ByteArea message = request.message();
    putHeader(message, kWriteObjects, run);
    message.putBytes(kWriteDataOffset, data, bytes);
    std::size_t length = kWriteDataOffset + bytes;
    if (!run.withExtra) {
        message.fill(length, kWriteTrailer, 0);
        length += kWriteTrailer;
    }
    request.setLength(static_cast<uint16_t>(length));
    return sendRequest(channel, request);
}

StatusCode receiveObjectWrite(const Channel& channel, RecordRef record) noexcept {
    if (const StatusCode rc = receiveReply(channel, record, kWriteReplyCapacity); rc != 0) return rc;
    return negativeOrOk(record);
}

}  // namespace zel
