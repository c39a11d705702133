// DownLoadPPPFile, DownLoadPPPFile2, DownLoadPPPFileHSL, DownLoadPPPFileHSL2:
// one driver over the family table, each export with a state of its own.
#include "core/result.hpp"
#include "sequences/sequence.hpp"
#include "transfers/export_lock.hpp"
#include "transfers/ppp_download.hpp"
#include "zel2.h"

using namespace zel;

namespace {

enum Variant { kPpp, kPpp2, kHsl, kHsl2, kVariants };

// The long variant with a start position sends its abort marker as a short segment.
constexpr PppFamily kFamilies[kVariants] = {
    {kShortChunk, false, sequence::writeSegment, sequence::writeSegment},
    {kShortChunk, true, sequence::writeSegment, sequence::writeSegment},
    {kLongChunk, false, sequence::writeSegmentLong, sequence::writeSegmentLong},
    {kLongChunk, true, sequence::writeSegmentLong, sequence::writeSegment},
};

PppDownloadState states[kVariants];
constinit ExportLock locks[kVariants];

// Opens the local file (closing one left from an earlier transfer), skips to
// the start position, opens the sequence and sends segment 1.
StatusCode firstCall(Variant variant, LinkHandle link, uint32_t program, uint32_t second, const char* path,
                     uint32_t start, uint16_t* segmentOut) noexcept {
    const PppFamily& family = kFamilies[variant];
    PppDownloadState& state = states[variant];
    state.segment = 0;
    state.resendPending = false;
    if (path == nullptr) {  // a required address: the earlier file is closed, nothing is sent
        state.file.close();
        return ZEL_ERR_ARGUMENT;
    }
    if (!state.file.openRead(path)) return ZEL_ERR_LOCAL_FILE;
    // Positions count from 1; 0 and 1 both mean the start of the file.
    if (family.startPosition && start > 1) state.file.skip(start - 1);
    if (const StatusCode rc = sequence::openDownload(link, program, second); rc != 0) {
        state.file.close();
        return withPhase(rc, PHASE_OPEN_DOWNLOAD);
    }
    return pppSendStep(state, family, SequenceEnd::AtFileEnd, link, segmentOut);
}

StatusCode drive(Variant variant, LinkHandle link, uint32_t program, uint32_t second, const char* path,
                 uint32_t start, TransferMode mode, uint16_t* segmentOut) noexcept {
    const ExportCall call(locks[variant]);
    PppDownloadState& state = states[variant];
    switch (mode) {
        case ZEL_MODE_CONTINUE:
            // A resend is pending only while the file is open, so no file means no transfer.
            if (!state.file.isOpen()) return ZEL_ERR_NO_TRANSFER;
            return pppSendStep(state, kFamilies[variant], SequenceEnd::AtFileEnd, link, segmentOut);
        case ZEL_MODE_ABORT:
            return pppAbort(state, kFamilies[variant], link);
        default:
            return firstCall(variant, link, program, second, path, start, segmentOut);
    }
}

}  // namespace

StatusCode ZEL_CALL DownLoadPPPFile(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                    TransferMode mode, uint16_t* segment) {
    return drive(kPpp, link, program, second, path, 0, mode, segment);
}

StatusCode ZEL_CALL DownLoadPPPFile2(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                     uint32_t start, TransferMode mode, uint16_t* segment) {
    return drive(kPpp2, link, program, second, path, start, mode, segment);
}

StatusCode ZEL_CALL DownLoadPPPFileHSL(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                       TransferMode mode, uint16_t* segment) {
    return drive(kHsl, link, program, second, path, 0, mode, segment);
}

StatusCode ZEL_CALL DownLoadPPPFileHSL2(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                        uint32_t start, TransferMode mode, uint16_t* segment) {
    return drive(kHsl2, link, program, second, path, start, mode, segment);
}
