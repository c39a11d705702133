// The part-program stepwise download: its per-export state, the family that
// tells its variants apart, and the steps that the script download shares with
// it (the send step with its resend, and the abort with its marker segment).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol.hpp"
#include "transfers/local_file.hpp"
#include "zel2.h"

namespace zel {

// File bytes per segment: a short segment's room, and the long variants' own
// size, a little below the long segment's room.
inline constexpr uint16_t kShortChunk = kSegmentData;
inline constexpr uint16_t kLongChunk = 975;
static_assert(kLongChunk <= kLongSegmentData);

// sequence::writeSegment or sequence::writeSegmentLong.
using SegmentWrite = StatusCode (*)(LinkHandle link, uint16_t segment, uint16_t bytes, const uint8_t* data) noexcept;

// What sets one of these exports apart from the others.
struct PppFamily {
    uint16_t chunkSize;  // file bytes per segment
    bool startPosition;  // a first call skips to a start position
    SegmentWrite data;   // sends the file's segments
    SegmentWrite abort;  // sends the abort's marker segment
};

// Kept between calls, one per export, from library load on.
struct PppDownloadState {
    LocalFile file;
    uint16_t segment = 0;  // number of the segment last sent
    // The controller answered the last segment with ZEL_REPEAT_SEGMENT and the
    // transfer goes on: the next send step sends it again. Nothing else (an
    // open or close answered 7, or a segment number 0) makes a resend.
    bool resendPending = false;
    uint8_t chunk[kLongChunk] = {};
    uint16_t chunkLength = 0;  // bytes of the last read, or the marker's length
    uint16_t sendOffset = 0;   // where the last segment's data begins in the chunk
    uint16_t sendLength = 0;
};

// Who ends the download sequence: the part-program downloads close it at the
// end of the file and after a failed segment; the script leaves it to the host.
enum class SequenceEnd { AtFileEnd, ByHost };

// One segment: the data kept from the last call again when the controller
// asked for it, otherwise the next chunk of the local file (the header line
// left out of segment 1, the marker in place of a chunk that cannot be read).
// Writes the number sent through segmentOut when it is not null.
// Results: ZEL_MORE, ZEL_REPEAT_SEGMENT, a PHASE_SEGMENT failure, and at the
// end of the file 0 or a PHASE_CLOSE_DOWNLOAD failure (AtFileEnd) or
// ZEL_SCRIPT_END (ByHost).
StatusCode pppSendStep(PppDownloadState& state, const PppFamily& family, SequenceEnd end, LinkHandle link,
                       uint16_t* segmentOut) noexcept;

// Sends the marker as the next segment, closes the local file and the
// sequence; the close's result always carries PHASE_CLOSE_DOWNLOAD. A marker
// that would need segment 65536 is not sent, and neither is the close request,
// which would commit the partial program: the local file is closed and
// ZEL_ERR_TOO_MANY_SEGMENTS returned, the sequence left open.
StatusCode pppAbort(PppDownloadState& state, const PppFamily& family, LinkHandle link) noexcept;

}  // namespace zel
