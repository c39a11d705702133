// What the object commands share: letters, sizes and how objects are shown.
#pragma once

#include <cstdint>
#include <string>

#include "common.hpp"

namespace zel2cli {

// A ladder variable's letter, or any extra addressing byte: one character
// stands for itself, anything else is read as a number from 0 to 255.
CLI::Validator letterByte(const std::string& what);

// The size of a ladder variable by its letter: "A" 2 bytes, "B" 4, else 1.
uint16_t ladderSize(uint8_t letter);
// A letter as the user most likely typed it: the character, or its number when it is none to print.
std::string letterText(uint8_t letter);

// The object numbers end at 65535: how many remain from first on.
inline int64_t objectsFrom(uint16_t first) { return 0x10000 - static_cast<int64_t>(first); }

// Checks first + count against the end of the object numbers; throws a
// usage error that says why.
void checkObjectRange(const std::string& kind, uint16_t first, uint32_t count);

// Prints objects of size bytes each, numbered from first, as hexadecimal rows
// (or, for sizes 1, 2 and 4, as numbers), and adds them to data["objects"].
void showObjects(const Context& c, Json& data, const std::string& prefix, uint32_t first, uint32_t count,
                 uint16_t size, const uint8_t* bytes);

}  // namespace zel2cli
