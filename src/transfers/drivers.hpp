// The drivers of the whole-file and stepwise transfers: one per direction,
// each told by its export's row of the family table what sets the export
// apart. A whole-file export runs a driver's steps to the end in one call; a
// stepwise export runs one step per call and keeps its TransferState between
// calls.
#pragma once

#include <cstdint>

#include "core/designation.hpp"
#include "transfers/local_file.hpp"
#include "zel2.h"

namespace zel {

enum class Direction : uint8_t { Download, Upload };

// What a transfer opens on the controller: a numbered part program, or a file
// named by a designation.
enum class RemoteKind : uint8_t { Program, Designated };

struct RemoteFile {
    uint32_t program;
    FileDesignation designation;
    TimeOutValue timeout;

    static constexpr RemoteFile numbered(uint32_t program) noexcept { return {program, {0, 0, 0, nullptr}, 0}; }
    static constexpr RemoteFile designated(uint32_t high, uint32_t middle, uint32_t low, const char* name,
                                           TimeOutValue timeout = 0) noexcept {
        return {0, {high, middle, low, name}, timeout};
    }
};

// One row of the family table: what one whole-file or stepwise export does
// differently from the others of its direction.
struct TransferFamily {
    Direction direction;
    RemoteKind kind;
    bool headerRule = false;        // download: segment 1 leaves the program's header line out
    bool lineFeedRule = false;      // download: a file that does not end with a line feed gets one more segment
    bool closeWithTimeOut = false;  // download: every close request goes over the time-out operations
    bool openWithTimeOut = false;   // upload: a designated file's open goes over the time-out operations
    // Upload: the close request after a failed open and after the last
    // segment, its result dropped. Every upload sends one after a failed segment.
    bool closeAtEnd = false;
    bool headerBlock = false;  // upload: the program's first block becomes the local file's first line
};

// A transfer's file and segment number: within one whole-file call, or kept
// between the calls of a stepwise export from library load on. The local file
// is open exactly while a transfer is in progress.
struct TransferState {
    LocalFile file;
    uint16_t segment = 0;  // the last segment sent or received; 0 before the first
};

// Opens the local file and the sequence, in the family's order. Downloads open
// the local file for reading, then the sequence (a failed open closes the local
// file again and is marked PHASE_OPEN_DOWNLOAD). Uploads open the sequence (a
// failure marked PHASE_OPEN_UPLOAD, followed by a close request when the
// family closes at its end, unless the open refused its arguments and sent
// nothing), then create the local file (ZEL_ERR_LOCAL_FILE, the sequence left
// open); with the header block, the block is read and the local file created
// first. A null path is refused with ZEL_ERR_ARGUMENT before anything is sent.
StatusCode startTransfer(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, const char* path,
                         TransferState& state) noexcept;

// One segment. Downloads read one chunk and send it: ZEL_MORE after a full
// chunk; after a short one the local file is closed, the line feed segment
// sent if the family asks for it and the sequence closed (0, or the close's
// code marked PHASE_CLOSE_DOWNLOAD). Uploads ask for the next segment and
// append its data to the local file: ZEL_MORE while more follow; 0 after the
// last, with the local file closed. segmentOut, when not null, gets the number
// moved with ZEL_MORE, and for uploads also with 0. Any failure closes the
// local file and sends a close request whose result is dropped; a segment
// number beyond 65535 is such a failure (ZEL_ERR_TOO_MANY_SEGMENTS), on the
// step that would need it.
StatusCode transferStep(LinkHandle link, const TransferFamily& family, const RemoteFile& remote,
                        TransferState& state, uint16_t* segmentOut) noexcept;

// The family's close request, its result unchanged.
StatusCode closeTransfer(LinkHandle link, const TransferFamily& family, const RemoteFile& remote) noexcept;

}  // namespace zel
