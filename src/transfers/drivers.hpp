// The drivers of the whole-file and stepwise transfers: one per direction,
// each told by a small family description what sets an export apart. A
// whole-file export runs a driver's steps to the end in one call; a stepwise
// export runs one step per call and keeps its file and segment number in a
// StepwiseTransferState between calls.
#pragma once

#include <cstdint>

#include "sequences/designation.hpp"
#include "transfers/local_file.hpp"
#include "zel2.h"

namespace zel {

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

struct DownloadFamily {
    RemoteKind kind;
    bool headerRule;        // segment 1 leaves the program's header line out
    bool lineFeedRule;      // a file that does not end with a line feed gets one more segment
    bool closeWithTimeOut;  // every close request goes over the time-out operations
};

struct UploadFamily {
    RemoteKind kind;
    bool openWithTimeOut;  // a designated file's open goes over the time-out operations
    // The close request after a failed open and after the last segment, its
    // result dropped. Every upload sends one after a failed segment.
    bool closeAtEnd;
};

inline constexpr uint16_t kFirstSegment = 1;

// Kept between calls, one per stepwise export, from library load on. A local
// file is open exactly while a transfer is in progress.
struct StepwiseTransferState {
    LocalFile file;
    uint16_t segment = 0;  // the next segment to send or to ask for
};

// Downloads. start opens the local file for reading, then the sequence (a
// failed open closes the local file again and is marked PHASE_OPEN_DOWNLOAD);
// segment is 1 on success. step reads one chunk and sends it as one segment:
// ZEL_MORE after a full chunk, writing the number sent through segmentOut;
// after a short one the local file is closed, the line feed segment sent if
// the family asks for it and the sequence closed (0, or the close's code
// marked PHASE_CLOSE_DOWNLOAD). Any failure closes the local file and, once
// the sequence is open, sends a close request whose result is dropped.
StatusCode startDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote, const char* path,
                         LocalFile& file, uint16_t& segment) noexcept;
StatusCode downloadStep(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote, LocalFile& file,
                        uint16_t& segment, uint16_t* segmentOut) noexcept;
// The close request of the family, its result unchanged.
StatusCode closeDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote) noexcept;

// Uploads. openUpload opens the sequence (a failure marked PHASE_OPEN_UPLOAD,
// followed by a close request when the family closes at its end, unless the
// open refused its arguments and sent nothing); start then
// creates the local file (ZEL_ERR_LOCAL_FILE, the sequence left open) and sets
// segment to 1. step asks for one segment and appends its data to the local
// file: ZEL_MORE while more follow; 0 after the last, with the local file
// closed. Both write the delivered number through segmentOut. Any failure
// closes the local file and sends a close request whose result is dropped.
StatusCode openUpload(LinkHandle link, const UploadFamily& family, const RemoteFile& remote) noexcept;
StatusCode startUpload(LinkHandle link, const UploadFamily& family, const RemoteFile& remote, const char* path,
                       LocalFile& file, uint16_t& segment) noexcept;
StatusCode uploadStep(LinkHandle link, const UploadFamily& family, LocalFile& file, uint16_t& segment,
                      uint16_t* segmentOut) noexcept;

}  // namespace zel
