/*
 * Lays a file designation into a request at the writer's cursor; a write that does not fit shows
 * in the writer's finish(), not in the result here.
 */
#include "designation.hpp"

#include "bytes.hpp"

namespace zel {

bool putDesignation(RequestWriter& writer, const FileDesignation& file, std::size_t nameOffset) noexcept {
    std::size_t length = 0;
    if (file.name != nullptr) {
        const std::size_t limit = maxDesignationName(nameOffset);
        length = boundedLength(file.name, limit);
        // Refused before the first write, so the writer stays untouched; nameOffset 8 allows 128 -
        // 8 - 3 = 117 characters.
        if (length > limit) return false;
    }
    writer.put8(static_cast<uint8_t>(file.low));
    writer.put8(0);
    writer.put8(static_cast<uint8_t>(file.middle));
    writer.put8(static_cast<uint8_t>(file.high));
    writer.zerosTo(nameOffset);
    if (file.name != nullptr) {
        writer.put8(1);
        writer.put8(static_cast<uint8_t>(length));
        writer.putBytes(file.name, length);
        writer.put8(0);
    }
    writer.zerosTo(kDesignatedMessage);
    return true;
}

}  // namespace zel
