// The whole-file and stepwise transfers: one family table, one row per export.
// A whole-file export runs its driver to the end in one call, with its state
// in the call's own storage; a stepwise export moves one segment per call,
// driven by the host's TransferMode, with a state and a lock of its own.
#include "core/result.hpp"
#include "transfers/drivers.hpp"
#include "transfers/export_lock.hpp"

using namespace zel;

namespace {

enum Export {
    kDownLoadFile,
    kDownLoadGenFile,
    kUpLoadFile,
    kUpLoadFileNumber,
    kUpLoadGenFile,
    kUpLoadFileAsyn,
    kUpLoadGenFileAsyn,
    kUpLoadGenFileAsynTimeOut,
    kDownLoadFileAsyn,
    kDownLoadGenFileAsyn,
    kDownLoadGenFileAsynTimeOut,
    kExports
};
constexpr int kFirstStepwise = kUpLoadFileAsyn;
constexpr int kStepwiseExports = kExports - kFirstStepwise;

constexpr auto kDown = Direction::Download;
constexpr auto kUp = Direction::Upload;
constexpr auto kNumbered = RemoteKind::Program;
constexpr auto kDesignated = RemoteKind::Designated;

// In the order of Export: the whole-file exports, then the stepwise ones.
constexpr TransferFamily kFamilies[kExports] = {
    // DownLoadFile
    {.direction = kDown, .kind = kNumbered, .lineFeedRule = true},
    // DownLoadGenFile
    {.direction = kDown, .kind = kDesignated},
    // UpLoadFile
    {.direction = kUp, .kind = kNumbered},
    // UpLoadFileNumber
    {.direction = kUp, .kind = kNumbered, .headerBlock = true},
    // UpLoadGenFile
    {.direction = kUp, .kind = kDesignated, .closeAtEnd = true},
    // UpLoadFileAsyn
    {.direction = kUp, .kind = kNumbered},
    // UpLoadGenFileAsyn
    {.direction = kUp, .kind = kDesignated, .closeAtEnd = true},
    // UpLoadGenFileAsynTimeOut
    {.direction = kUp, .kind = kDesignated, .openWithTimeOut = true, .closeAtEnd = true},
    // DownLoadFileAsyn
    {.direction = kDown, .kind = kNumbered, .headerRule = true, .lineFeedRule = true},
    // DownLoadGenFileAsyn
    {.direction = kDown, .kind = kDesignated},
    // DownLoadGenFileAsynTimeOut
    {.direction = kDown, .kind = kDesignated, .closeWithTimeOut = true},
};

// The stepwise exports' states and locks, indexed from the first of them.
TransferState states[kStepwiseExports];
constinit ExportLock locks[kStepwiseExports];

StatusCode whole(Export row, LinkHandle link, const RemoteFile& remote, const char* path) noexcept {
    const TransferFamily& family = kFamilies[row];
    TransferState state;
    StatusCode rc = startTransfer(link, family, remote, path, state);
    if (rc != 0) return rc;
    do rc = transferStep(link, family, remote, state, nullptr);
    while (rc == ZEL_MORE);
    return rc;
}

// A continue call needs a transfer in progress; an abort closes the local file
// and sends the close request whether or not one is; any other mode starts
// afresh, closing the local file of an earlier transfer without a close
// request for its sequence.
StatusCode stepwise(Export row, LinkHandle link, const RemoteFile& remote, const char* path, TransferMode mode,
                    uint16_t* segmentOut) noexcept {
    const TransferFamily& family = kFamilies[row];
    const ExportCall call(locks[row - kFirstStepwise]);
    TransferState& state = states[row - kFirstStepwise];
    if (mode == ZEL_MODE_CONTINUE) {
        if (!state.file.isOpen()) return ZEL_ERR_NO_TRANSFER;
        return transferStep(link, family, remote, state, segmentOut);
    }
    state.file.close();
    if (mode == ZEL_MODE_ABORT) return closeTransfer(link, family, remote);
    if (const StatusCode rc = startTransfer(link, family, remote, path, state); rc != 0) return rc;
    return transferStep(link, family, remote, state, segmentOut);
}

}  // namespace

StatusCode ZEL_CALL DownLoadFile(LinkHandle link, uint32_t program, const char* path) {
    return whole(kDownLoadFile, link, RemoteFile::numbered(program), path);
}

StatusCode ZEL_CALL DownLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                    const char* path) {
    return whole(kDownLoadGenFile, link, RemoteFile::designated(high, middle, low, name), path);
}

StatusCode ZEL_CALL UpLoadFile(LinkHandle link, uint32_t program, const char* path) {
    return whole(kUpLoadFile, link, RemoteFile::numbered(program), path);
}

StatusCode ZEL_CALL UpLoadFileNumber(LinkHandle link, uint32_t program, const char* path) {
    return whole(kUpLoadFileNumber, link, RemoteFile::numbered(program), path);
}

StatusCode ZEL_CALL UpLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                  const char* path) {
    return whole(kUpLoadGenFile, link, RemoteFile::designated(high, middle, low, name), path);
}

StatusCode ZEL_CALL UpLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                   uint16_t* segment) {
    return stepwise(kUpLoadFileAsyn, link, RemoteFile::numbered(program), path, mode, segment);
}

StatusCode ZEL_CALL UpLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                      const char* path, TransferMode mode, uint16_t* segment) {
    return stepwise(kUpLoadGenFileAsyn, link, RemoteFile::designated(high, middle, low, name), path, mode, segment);
}

StatusCode ZEL_CALL UpLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                             const char* name, const char* path, TransferMode mode, uint16_t* segment,
                                             TimeOutValue timeout) {
    return stepwise(kUpLoadGenFileAsynTimeOut, link, RemoteFile::designated(high, middle, low, name, timeout), path,
                    mode, segment);
}

StatusCode ZEL_CALL DownLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                     uint16_t* segment) {
    return stepwise(kDownLoadFileAsyn, link, RemoteFile::numbered(program), path, mode, segment);
}

StatusCode ZEL_CALL DownLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                        const char* name, const char* path, TransferMode mode, uint16_t* segment) {
    return stepwise(kDownLoadGenFileAsyn, link, RemoteFile::designated(high, middle, low, name), path, mode, segment);
}

StatusCode ZEL_CALL DownLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                               const char* name, const char* path, TransferMode mode,
                                               uint16_t* segment, TimeOutValue timeout) {
    return stepwise(kDownLoadGenFileAsynTimeOut, link, RemoteFile::designated(high, middle, low, name, timeout),
                    path, mode, segment);
}
