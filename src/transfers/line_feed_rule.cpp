#include "line_feed_rule.hpp"

namespace zel {

bool addsLineFeed(const uint8_t* lastChunk, std::size_t count) noexcept {
    return count == 0 || lastChunk[count - 1] != kLineFeed;
}

}  // namespace zel
