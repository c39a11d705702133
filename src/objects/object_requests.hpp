// The read-objects (0x36) and write-objects (0x37) exchanges, in halves. The
// exports of both the generic requests and the typed accessors go through
// these, so every limit and layout lives here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/exchange.hpp"
#include "core/record.hpp"
#include "zel2.h"

namespace zel {

// Which run of objects a request names. withExtra selects the form that
// carries the extra addressing byte (the ladder letter) in request byte 3.
struct ObjectRun {
    uint8_t type;
    uint8_t extra;
    bool withExtra;
    uint16_t first;
    uint16_t count;
};

// Reply room of an object read: 128 bytes, the data from byte 2 on.
inline constexpr std::size_t kReadReplyRoom = 128;
inline constexpr std::size_t kReadDataOffset = 2;
inline constexpr std::size_t kMaxReadBytes = kReadReplyRoom - kReadDataOffset;

// Write request area; the plain form counts six zero bytes behind the data.
inline constexpr std::size_t kWriteRequestRoom = 136;
inline constexpr std::size_t kWriteDataOffset = 8;
inline constexpr std::size_t kWriteTrailer = 6;

// Write reply: the code and one more byte, of which only the code is read.
inline constexpr uint16_t kWriteReplyCapacity = 4;
inline constexpr std::size_t kWriteReplyRoom = kWriteReplyCapacity - 2;

// Most data bytes a write request of this form can carry.
constexpr std::size_t maxWriteBytes(bool withExtra) noexcept {
    return kWriteRequestRoom - kWriteDataOffset - (withExtra ? 0 : kWriteTrailer);
}

// Argument tests of the read reply half, separate so that a caller running
// both halves can make them before it sends: 0, or ZEL_ERR_ARGUMENT.
StatusCode checkReadReply(const uint8_t* destination, std::size_t bytes) noexcept;

StatusCode sendObjectRead(Channel channel, ObjectRun run) noexcept;

// Receives a read reply and copies bytes data bytes to destination; a negative
// reply gives ZEL_ERR_NEGATIVE and leaves destination alone.
StatusCode receiveObjectRead(Channel channel, uint8_t* destination, std::size_t bytes) noexcept;

// Sends bytes data bytes as the objects of run; ZEL_ERR_ARGUMENT, nothing
// sent, when they exceed the form's room or data is null.
StatusCode sendObjectWrite(Channel channel, ObjectRun run, const uint8_t* data, std::size_t bytes) noexcept;

// Receives a write reply into record, whose room must take kWriteReplyRoom bytes.
StatusCode receiveObjectWrite(Channel channel, RecordRef record) noexcept;

}  // namespace zel
