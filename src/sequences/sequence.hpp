// The sequences as internal entry points: the exports wrap these, and the
// transfer drivers call them directly, so that a driver's call stays inside
// the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/designation.hpp"
#include "core/exchange.hpp"
#include "zel2.h"

namespace zel {

// Top-byte marks of a numbered program's file identifier: ORed in, not set.
inline constexpr uint8_t kProgramKind = 0x12;
inline constexpr uint8_t kProgramKindSecond = 0x0C;  // download with a second open value

// Where the generic opens put the name part; the identifier goes at 2-5.
inline constexpr std::size_t kGenericNameOffset = 10;

uint32_t fileIdentifier(uint32_t program, uint8_t kind) noexcept;

namespace sequence {

// The 128-byte generic open (code 3A or 3D); the status is reply byte 1.
StatusCode openGeneric(Channel channel, uint8_t code, const FileDesignation& file) noexcept;

// OpenDownLoadSequence, WriteDownLoadSegment, WriteDownLoadSegmentLong, and
// the close over the channel given (plain or with time-out).
StatusCode openDownload(LinkHandle link, uint32_t program, uint32_t second) noexcept;
StatusCode writeSegment(LinkHandle link, uint16_t number, uint16_t bytes, const uint8_t* data) noexcept;
StatusCode writeSegmentLong(LinkHandle link, uint16_t number, uint16_t bytes, const uint8_t* data) noexcept;
StatusCode closeDownload(Channel channel) noexcept;

// OpenUpLoadSequence, ReadUpLoadSegment and CloseUpLoadSequence; the
// addresses must not be null. A driver's readSegment also learns through
// received how many reply bytes arrived (0 unless a reply was taken), so that
// it can tell a reply too short to carry its segment number and byte count.
StatusCode openUpload(LinkHandle link, uint32_t program) noexcept;
StatusCode readSegment(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data,
                       std::size_t* received = nullptr) noexcept;
StatusCode closeUpload(LinkHandle link) noexcept;

}  // namespace sequence
}  // namespace zel
