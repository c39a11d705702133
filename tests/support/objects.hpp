// Small helpers the object access tests share.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fake.hpp"

namespace test {

// n bytes counting up from `from`, so that a misplaced byte shows.
inline Bytes numbered(std::size_t n, uint8_t from) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(from + i);
    return out;
}

}  // namespace test
