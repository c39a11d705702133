/*
 * Writes a file's identifier and optional name into a message at offsets the caller chooses. The
 * name is measured before the first byte is written, so a name that is too long returns false with
 * the message untouched.
 */
#include "designation.hpp"

namespace zel {

bool placeDesignation(const ByteArea& message, const FileDesignation& file, std::size_t idOffset,
                      std::size_t nameOffset) noexcept {
    std::size_t length = 0;
    if (file.name != nullptr) {
        const std::size_t limit = maxDesignationName(nameOffset);
        length = boundedLength(file.name, limit);
        if (length > limit) return false;
    }
    message.put8(idOffset, static_cast<uint8_t>(file.low));
    message.put8(idOffset + 1, 0);
    message.put8(idOffset + 2, static_cast<uint8_t>(file.middle));
    message.put8(idOffset + 3, static_cast<uint8_t>(file.high));
    if (file.name == nullptr) return true;  // presence byte and the rest stay 0
    message.put8(nameOffset, 1);
    message.put8(nameOffset + 1, static_cast<uint8_t>(length));
    message.putBytes(nameOffset + 2, reinterpret_cast<const uint8_t*>(file.name), length);
    // With nameOffset 10, the name "AB" fills bytes 10 to 14 as 1, 2, 'A', 'B', 0; the length byte
    // leaves out the closing zero.
    message.put8(nameOffset + 2 + length, 0);
    return true;
}

}  // namespace zel
