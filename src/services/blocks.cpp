// Reading and writing one block of a part program, named by its program
// number and two block-address words. Neither looks at a status: the write's
// result is the receive's, the read's is 0 once the text is copied out.
#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/record.hpp"
#include "core/request_writer.hpp"
#include "core/service.hpp"
#include "services/services.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Write request: code, service, address (8 bytes), text length, text, zero.
constexpr std::size_t kMaxWriteText = 118;
constexpr std::size_t kWriteRoom = 12 + kMaxWriteText + 1;
constexpr uint16_t kWriteReply = 4;

// Read reply: code, one byte, text length, text.
constexpr uint16_t kReadReply = 126;
constexpr std::size_t kReadRoom = kReadReply - 2;
constexpr std::size_t kReadLengthAt = 2;
constexpr std::size_t kReadTextAt = 4;
constexpr std::size_t kMaxReadText = kReadRoom - kReadTextAt;  // 120
constexpr std::size_t kBlockBuffer = kMaxReadText + 1;         // the host's buffer, the zero included

// Service code and number, then the block address; the request's other bytes follow at 10.
void putAddress(RequestWriter& writer, uint8_t block, uint32_t program, uint16_t address1,
                uint16_t address2) noexcept {
    writer.put8(request::kService);
    writer.put8(block);
    writer.put32(program);
    writer.put16(address1);
    writer.put16(address2);
}

}  // namespace

StatusCode ZEL_CALL WriteBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                              const char* text) {
    if (text == nullptr) return ZEL_ERR_ARGUMENT;
    const std::size_t n = boundedLength(text, kMaxWriteText);
    if (n > kMaxWriteText) return ZEL_ERR_ARGUMENT;

    Record<kWriteRoom> request;
    RequestWriter writer(request);
    putAddress(writer, service::kWriteBlock, program, address1, address2);
    writer.put16(static_cast<uint16_t>(n));
    writer.putBytes(text, n);
    writer.put8(0);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;

    ShortReply reply;
    return exchange(Channel::plain(link), request, reply, kWriteReply);
}

namespace zel {

StatusCode readBlock(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2, char* buffer) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    putAddress(writer, service::kReadBlock, program, address1, address2);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;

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

}  // namespace zel

StatusCode ZEL_CALL ReadBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                             char* buffer) {
    if (buffer == nullptr) return ZEL_ERR_ARGUMENT;
    return readBlock(link, program, address1, address2, buffer);
}
