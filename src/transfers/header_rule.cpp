#include "header_rule.hpp"

namespace zel {

namespace {

// Offset of the first byte equal to wanted in [from, count), stopping at a zero byte.
std::size_t findText(const uint8_t* chunk, std::size_t from, std::size_t count, uint8_t wanted) noexcept {
    for (std::size_t i = from; i < count && chunk[i] != 0; ++i)
        if (chunk[i] == wanted) return i;
    return count;
}

}  // namespace

DataSlice headerRule(const uint8_t* chunk, std::size_t count) noexcept {
    const std::size_t percent = findText(chunk, 0, count, '%');
    if (percent == count) return {0, count};
    const std::size_t cr = findText(chunk, percent, count, '\r');
    if (cr == count) return {0, count};
    const std::size_t start = cr + 2 < count ? cr + 2 : count;
    return {start, count - start};
}

}  // namespace zel
