// The target on the controller read, written and deleted through the
// sequence exports only, which keep no process-wide state: a backup, a
// verification, a restore and a delete on one link never wait for another.
#pragma once

#include <cstdint>
#include <span>

#include "session.hpp"

namespace zel2host {

enum class Found {
    Present,  // read whole
    Absent,   // the open was refused with the host's status for "no such program"
    Failed,   // the open or a segment failed: what the target holds is not known
    Stopped,  // a stop came between segments
};

struct ReadBack {
    Found found = Found::Failed;
    Bytes bytes;
    StatusCode code = 0;  // Failed: the step's code with its phase mark
};

// Reads the target whole through the upload sequence (open, segments, close)
// into memory, reporting progress as stage; a cancel level of stopLevel or
// more stops it between segments.
ReadBack readBack(LinkHandle link, const Target& target, Session& session, uint32_t stage, int32_t stopLevel,
                  uint64_t expected, uint32_t program);

// Writes bytes as they are through the download sequence (open, segments of
// 122 bytes, close). 0, or the failing step's code with its phase mark.
StatusCode writeBack(LinkHandle link, const Target& target, std::span<const uint8_t> bytes, Session& session,
                     uint32_t program);

// Deletes the target: the controller's status.
StatusCode removeTarget(LinkHandle link, const Target& target);

}  // namespace zel2host
