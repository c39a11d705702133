// A request's bytes in the shop's terms, as trace show, trace diff and the
// timeline decode it: the request kind ("download segment") and a line that
// says what it asks ("segment 3, 122 bytes"). Apart from the trace commands,
// with the library's protocol table alone, so that a fuzz target can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel2cli {

// Little-endian reads that give 0 past the end.
struct Bytes {
    const std::vector<uint8_t>& v;
    uint8_t u8(std::size_t at) const { return at < v.size() ? v[at] : 0; }
    uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }
    uint32_t u32(std::size_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
};

// Two hexadecimal digits of a byte.
std::string hex2(unsigned value);
// count bytes from at, in quotes, those outside printable ASCII as \xHH.
std::string printable(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t count);

struct Request {
    std::string kind;  // "download segment"
    std::string text;  // "segment 3, 122 bytes"
};

// The request as the library's builders lay it out.
Request describeRequest(const std::vector<uint8_t>& bytes);

}  // namespace zel2cli
