// What a download form makes of its local files on the controller: the exact
// bytes the target should hold once the download succeeded, and the segments
// it takes, worked out by the library's own rules (the header cut, the
// line-feed rule, the multi-program split). A form whose transfer would need
// segment 65,536 is refused here, before anything is sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zel2host.h"

namespace zel2host {

using Bytes = std::vector<uint8_t>;

// One target of a download and what it should hold.
struct TargetImage {
    uint32_t program = 0;            // the multi-program form: each program's number; else the transfer's
    Bytes bytes;                     // what the controller should hold
    std::vector<uint32_t> segments;  // data bytes of each segment, in order (empty and line-feed segments too)
};

struct Images {
    StatusCode refusal = 0;            // ZEL_ERR_ARGUMENT or ZEL_ERR_TOO_MANY_SEGMENTS: nothing may be sent
    std::string why;                   // the refusal's reason
    std::vector<TargetImage> targets;  // one, or the multi-program form's programs in the order they go
};

// The most segments a transfer may take.
inline constexpr uint32_t kMostSegments = 65535;

// The images of transfer's form for its local files' bytes (one, or the
// script's in order). A start position beyond the file, a multi-program file
// that names no program (or whose number field the library refuses), and a
// form that would need more than kMostSegments segments of a target are
// refused.
Images image(const Zel2HostTransfer& transfer, std::span<const Bytes> files);

// The bytes of a download form's largest source that the segment limit
// allows, a little above it where the form's rules add or leave out bytes:
// a source beyond it is refused while it is read.
uint64_t sourceLimit(const Zel2HostTransfer& transfer);

// Bytes of the first count segments of a target.
uint64_t bytesOfSegments(const TargetImage& target, uint64_t count);

}  // namespace zel2host
