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

// ReadUpLoadSegment for the drivers, which also learn how many reply bytes
// arrived (0 unless a reply was taken), so that they can tell a reply too
// short to carry its segment number and byte count.
StatusCode readUploadSegment(LinkHandle link, uint16_t& number, uint16_t& bytes, uint8_t* data,
                             std::size_t& received) noexcept;

}  // namespace zel
