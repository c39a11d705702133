// The exchange shape that most requests share: a short request and a reply of
// a few bytes, of which one byte is the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exchange.hpp"
#include "record.hpp"

namespace zel {

// The request code of every controller service: directory, files, memory,
// program blocks, PLC commands, ladder list.
inline constexpr uint8_t kServiceRequest = 0xF5;

// Room of the short request and reply records: the longest short request is
// 14 bytes, the longest short reply 7 (capacity word 9).
using ShortRequest = Record<16>;
using ShortReply = Record<8>;

// Runs the exchange and returns the reply byte at statusOffset, or the
// transport's failure code.
StatusCode statusExchange(const Channel& channel, RecordRef request, uint16_t capacity,
                          std::size_t statusOffset) noexcept;

}  // namespace zel
