// Pieces the download and upload sequences share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/exchange.hpp"
#include "sequences/designation.hpp"

namespace zel {

// Top-byte marks of a numbered program's file identifier: ORed in, not set.
inline constexpr uint8_t kProgramKind = 0x12;
inline constexpr uint8_t kProgramKindSecond = 0x0C;  // download with a second open value

// Placement of the designation in the generic opens.
inline constexpr std::size_t kGenericIdOffset = 2;
inline constexpr std::size_t kGenericNameOffset = 10;

uint32_t fileIdentifier(uint32_t program, uint8_t kind) noexcept;

// The 128-byte generic open (code 3A or 3D); the status is reply byte 1.
StatusCode openGeneric(const Channel& channel, uint8_t code, const FileDesignation& file) noexcept;

}  // namespace zel
