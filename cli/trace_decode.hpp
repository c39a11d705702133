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
// What an open download or open upload names: "program 1234", or a
// designation, "file 01 02 03 \"NAME\"".
std::string transferTarget(const std::vector<uint8_t>& open);

}  // namespace zel2cli
