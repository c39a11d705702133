// The line-feed rule of DownLoadFile and DownLoadFileAsyn: a download whose
// last chunk does not end a line gets one more segment, a lone line feed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

inline constexpr uint8_t kLineFeed = 0x0A;

// Whether a download that follows the rule sends the line-feed segment after
// its last chunk (the short one that ends the file, count bytes as read, the
// header line not yet left out): when the chunk is empty or its last byte is
// not a line feed.
bool addsLineFeed(const uint8_t* lastChunk, std::size_t count) noexcept;

}  // namespace zel
