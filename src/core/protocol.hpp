// The controller protocol's numbers, in one place: request codes, service
// numbers, the reply code of a negative reply and the segment layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// Request codes: message byte 0 of every request.
namespace request {
inline constexpr uint8_t kIdentification = 0x0F;
inline constexpr uint8_t kStartNc = 0x24;
inline constexpr uint8_t kStopNc = 0x25;
inline constexpr uint8_t kInitNc = 0x33;
inline constexpr uint8_t kReadObjects = 0x36;
inline constexpr uint8_t kWriteObjects = 0x37;
inline constexpr uint8_t kOpenDownload = 0x3A;
inline constexpr uint8_t kDownloadSegment = 0x3B;
inline constexpr uint8_t kCloseDownload = 0x3C;
inline constexpr uint8_t kOpenUpload = 0x3D;
inline constexpr uint8_t kUploadSegment = 0x3E;
inline constexpr uint8_t kCloseUpload = 0x3F;
// Directory, files, memory, program blocks, PLC commands, ladder list.
inline constexpr uint8_t kService = 0xF5;
}  // namespace request

// Service numbers. Most go in request byte 2 behind a 0 byte; the program
// blocks and the memory reservation put theirs in byte 1, and the ladder list
// sends F5 06 53.
namespace service {
inline constexpr uint8_t kDeleteFile = 0x46;
inline constexpr uint8_t kMemoryFree = 0x47;
inline constexpr uint8_t kOpenDirectory = 0x48;
inline constexpr uint8_t kNextDirectory = 0x49;
inline constexpr uint8_t kCloseDirectory = 0x4A;
inline constexpr uint8_t kStopPlc = 0x4C;
inline constexpr uint8_t kInitPlc = 0x4D;
inline constexpr uint8_t kStartPlc = 0x4F;
inline constexpr uint8_t kReadBlock = 0x50;
inline constexpr uint8_t kWriteBlock = 0x51;
inline constexpr uint8_t kReserveMemory = 0x52;
inline constexpr uint8_t kLadderList = 0x53;
inline constexpr uint8_t kRestitution = 0x63;
}  // namespace service

// Request byte 1 of the identification and of the ladder list.
inline constexpr uint8_t kIdentificationSelector = 0x06;
inline constexpr uint8_t kLadderListSelector = 0x06;

// Reply byte 0 of a negative reply.
inline constexpr uint8_t kNegativeReply = 0xFD;

// A segment, download or upload: code, one byte, segment number, data byte
// count, then the data.
inline constexpr std::size_t kSegmentHeader = 6;
inline constexpr std::size_t kSegmentNumberAt = 2;
inline constexpr std::size_t kSegmentCountAt = 4;
// Data bytes of a short download segment and of an upload segment: also the
// file bytes that the 122-byte families move per segment.
inline constexpr std::size_t kSegmentData = 122;
// Data bytes of a long download segment (the long send's 984 bytes).
inline constexpr std::size_t kLongSegmentData = 978;

}  // namespace zel
