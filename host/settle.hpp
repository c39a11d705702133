// What the controller holds after a download, found out by reading the target
// back: verified after a success; after a failure or a stop, compared with the
// backup and with the new content, and restored or deleted only on that
// evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session.hpp"

namespace zel2host {

// What the target held before the download.
struct Earlier {
    enum class Kind { None, Backup, Unknown } kind = Kind::Unknown;
    Bytes bytes;       // Backup: the copy read before
    std::string path;  // Backup: where it is kept
};

struct Settled {
    uint32_t holds = ZH_HOLDS_UNKNOWN;
    std::string message;      // one sentence
    bool keepIntent = false;  // not settled: the intent record stays for a later recover
    bool differs = false;     // a success whose read-back is not the image
    bool stopped = false;     // a stop came while it was read back
    StatusCode code = 0;      // a read-back, restore or delete that failed: its code
    bool readKnown = false;
    Bytes read;  // what was read back last
    std::string difference;
};

// After a success: reads the target back and compares it with the image.
// With restoreOnMismatch, a target that differs is settled as a failure is.
Settled verify(LinkHandle link, const Target& target, const Earlier& earlier, const Bytes& image, Session& session,
               uint32_t program);

// After a failure or a stop: rule by rule, as the layer's contract gives it.
// image is null when what was sent is not known (a recover without its image).
Settled settle(LinkHandle link, const Target& target, const Earlier& earlier, const Bytes* image, Session& session,
               uint32_t program);

}  // namespace zel2host
