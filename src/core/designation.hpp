// GenericFileDesignation: a file named by three values and an optional name,
// as the delete of a named file and the generic opens of both sequences lay
// it into their 128-byte requests: the identifier, then at nameOffset the name
// part (a presence byte, the name's length, the name and a zero byte), the
// rest of the 128 bytes zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.hpp"
#include "request_writer.hpp"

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

// Writes the identifier (low, 0, middle, high: the low 8 bits of each) at the
// writer's position, zeros up to nameOffset, the name part when there is a
// name, and zeros up to the 128th byte. False, with nothing written, when the
// name is too long for its placement or the request has no room for it.
// Inline, so that each request's placement is known where it is built.
inline bool putDesignation(RequestWriter& writer, const FileDesignation& file, std::size_t nameOffset) noexcept {
    std::size_t length = 0;
    if (file.name != nullptr) {
        const std::size_t limit = maxDesignationName(nameOffset);
        length = boundedLength(file.name, limit);
        if (length > limit) return false;
    }
    const std::size_t at = writer.position();
    if (at + 4 > nameOffset || nameOffset > kDesignatedMessage) return false;
    uint8_t* part = writer.take(kDesignatedMessage - at);
    if (part == nullptr) return false;
    // The whole counted rest at once, then the fields over it.
    fillMemory(part, 0, kDesignatedMessage - at);
    part[0] = static_cast<uint8_t>(file.low);
    part[2] = static_cast<uint8_t>(file.middle);
    part[3] = static_cast<uint8_t>(file.high);
    if (file.name != nullptr) {
        uint8_t* name = part + (nameOffset - at);
        name[0] = 1;
        name[1] = static_cast<uint8_t>(length);
        copyMemory(name + 2, file.name, length);  // its zero byte is there already
    }
    return true;
}

}  // namespace zel
