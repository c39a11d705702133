// Pieces the file-transfer drivers share: the header rule of a download's
// first segment and the segment numbering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// The part of a chunk that a first segment sends.
struct DataSlice {
    std::size_t offset;
    std::size_t length;
};

// Leaves a program's header line out of the first chunk: with a "%" and a
// carriage return after it, the data starts two bytes behind the carriage
// return (its line feed goes with the header). Both searches stop at the
// chunk's end and, searching as text, at a zero byte. A carriage return as the
// chunk's last byte leaves no data; nothing outside the chunk is read.
DataSlice headerRule(const uint8_t* chunk, std::size_t count) noexcept;

// Advances a segment number; false instead of wrapping past 65535.
inline bool nextSegment(uint16_t& number) noexcept {
    if (number == UINT16_MAX) return false;
    ++number;
    return true;
}

}  // namespace zel
