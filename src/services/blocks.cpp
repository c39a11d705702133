// Reading and writing one block of a part program, named by its program
// number and two block-address words. Neither looks at a status: the write's
// result is the receive's, the read's is 0 once the text is copied out.
#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/exchange.hpp"
#include "core/record.hpp"
#include "core/service.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint8_t kReadBlock = 0x50;
constexpr uint8_t kWriteBlock = 0x51;

// Write request: code, service, address (8 bytes), text length, text, zero.
constexpr std::size_t kTextLengthAt = 10;
constexpr std::size_t kWriteTextAt = 12;
constexpr std::size_t kMaxWriteText = 118;
constexpr std::size_t kWriteRoom = kWriteTextAt + kMaxWriteText + 1;
constexpr uint16_t kWriteReply = 4;

// Read reply: code, one byte, text length, text.
constexpr uint16_t kReadReply = 126;
constexpr std::size_t kReadRoom = kReadReply - 2;
constexpr std::size_t kReadLengthAt = 2;
constexpr std::size_t kReadTextAt = 4;
constexpr std::size_t kMaxReadText = kReadRoom - kReadTextAt;  // 120
constexpr std::size_t kBlockBuffer = kMaxReadText + 1;         // the host's buffer, the zero included

// Service code and number, then the block address; the request's other bytes follow at 10.
void placeAddress(const ByteArea& message, uint8_t service, uint32_t program, uint16_t address1,
                  uint16_t address2) noexcept {
    message.put8(0, kServiceRequest);
    message.put8(1, service);
    message.put32(2, program);
    message.put16(6, address1);
    message.put16(8, address2);
}

}  // namespace

StatusCode ZEL_CALL WriteBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                              const char* text) {
    if (text == nullptr) return ZEL_ERR_ARGUMENT;
    const std::size_t n = boundedLength(text, kMaxWriteText);
    if (n > kMaxWriteText) return ZEL_ERR_ARGUMENT;

    Record<kWriteRoom> request;
    const ByteArea message = request.message();
    placeAddress(message, kWriteBlock, program, address1, address2);
    message.put16(kTextLengthAt, static_cast<uint16_t>(n));
    message.putBytes(kWriteTextAt, reinterpret_cast<const uint8_t*>(text), n);
    message.put8(kWriteTextAt + n, 0);
    request.setLength(static_cast<uint16_t>(kWriteTextAt + n + 1));

    ShortReply reply;
    return exchange(Channel::plain(link), request, reply, kWriteReply);
}

StatusCode ZEL_CALL ReadBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                             char* buffer) {
    if (buffer == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    placeAddress(request.message(), kReadBlock, program, address1, address2);
    request.setLength(10);

    Record<kReadRoom> reply;
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kReadReply); rc != 0) return rc;

    // A reply too short to hold the text length carries an empty text; a text
    // length beyond the room or the bytes received is refused untouched.
    const std::size_t received = reply.ref().storedLength();
    std::size_t n = 0;
    if (received >= kReadTextAt) {
        n = reply.message().get16(kReadLengthAt);
        if (n > kMaxReadText || kReadTextAt + n > received) return ZEL_ERR_REPLY;
    }

    const ByteArea out(reinterpret_cast<uint8_t*>(buffer), kBlockBuffer);
    copyBytes(out, 0, reply.message(), kReadTextAt, n);
    out.put8(n, 0);
    return 0;
}
