// GenericFileDesignation: a file named by three values and an optional name,
// laid into a 128-byte request. The opens put the identifier at 2-5 and the
// name part at 10; the delete puts them at 3-6 and 7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"

namespace zel {

inline constexpr std::size_t kDesignatedMessage = 128;

struct FileDesignation {
    uint32_t high;
    uint32_t middle;
    uint32_t low;
    const char* name;  // null: no name
};

// Longest name that fits behind its presence and length bytes with its zero
// byte, so that it ends by the message's last byte.
constexpr std::size_t maxDesignationName(std::size_t nameOffset) noexcept {
    return kDesignatedMessage - nameOffset - 3;
}

// Writes the identifier (low, 0, middle, high: the low 8 bits of each) and the
// name part into a zeroed message. False, with nothing written, when the name
// is too long for its placement.
bool placeDesignation(const ByteArea& message, const FileDesignation& file, std::size_t idOffset,
                      std::size_t nameOffset) noexcept;

}  // namespace zel
