// The stepwise transfers: one segment per call, driven by the host's
// TransferMode, each export with a StepwiseTransferState of its own.
#include "transfers/drivers.hpp"

using namespace zel;

namespace {

// The numbered program's upload differs from the two designated uploads only in its kind and in
// closeAtEnd, which is false here and true for them.
constexpr UploadFamily kUpLoadFileAsyn{.kind = RemoteKind::Program, .openWithTimeOut = false, .closeAtEnd = false};
constexpr UploadFamily kUpLoadGenFileAsyn{
    .kind = RemoteKind::Designated, .openWithTimeOut = false, .closeAtEnd = true};
// openWithTimeOut goes together with the timeout that UpLoadGenFileAsynTimeOut puts into its
// RemoteFile; UpLoadGenFileAsyn passes none, so the two families can't be swapped.
constexpr UploadFamily kUpLoadGenFileAsynTimeOut{
    .kind = RemoteKind::Designated, .openWithTimeOut = true, .closeAtEnd = true};
// This family alone in these tables has the header and line-feed rules. DownLoadFile, also for a
// numbered program, has the line-feed rule but not the header rule. By the line-feed rule a file
// of 244 bytes, a multiple of 122, reaches the controller as 245.
constexpr DownloadFamily kDownLoadFileAsyn{
    .kind = RemoteKind::Program, .headerRule = true, .lineFeedRule = true, .closeWithTimeOut = false};
constexpr DownloadFamily kDownLoadGenFileAsyn{
    .kind = RemoteKind::Designated, .headerRule = false, .lineFeedRule = false, .closeWithTimeOut = false};
constexpr DownloadFamily kDownLoadGenFileAsynTimeOut{
    .kind = RemoteKind::Designated, .headerRule = false, .lineFeedRule = false, .closeWithTimeOut = true};

// Each state belongs to an export, not to a link. A start or an abort through the same export on a
// second link closes the local file of the first link's transfer, so one export carries one
// transfer at a time.
StepwiseTransferState upLoadFileAsyn;
StepwiseTransferState upLoadGenFileAsyn;
StepwiseTransferState upLoadGenFileAsynTimeOut;
StepwiseTransferState downLoadFileAsyn;
StepwiseTransferState downLoadGenFileAsyn;
StepwiseTransferState downLoadGenFileAsynTimeOut;

// The mode dispatch both directions share. A continue call needs a transfer
// in progress; an abort closes the local file and sends the close request
// whether or not one is; any other mode starts afresh, closing the local file
// of an earlier transfer without a close request for its sequence.
template <class Start, class Step, class Close>
StatusCode stepwise(StepwiseTransferState& state, TransferMode mode, Start&& start, Step&& step,
                    Close&& close) noexcept {
    if (mode == ZEL_MODE_CONTINUE) {
        // An open local file is the sign of a transfer in progress. After an abort the file is
        // closed, so a continue is refused here and no step runs.
        if (!state.file.isOpen()) return ZEL_ERR_NO_TRANSFER;
        return step();
    }
    // Comes before start, which is handed this same state.file to open. A continue call has
    // returned by now and keeps its file.
    state.file.close();
    // The result is that of the close request. The segment pointer is not handed to it, so an
    // abort reports no segment number.
    if (mode == ZEL_MODE_ABORT) return close();
    if (const StatusCode rc = start(); rc != 0) return rc;
    // The starting call also moves the first segment and returns that step's result. ZEL_MORE asks
    // for a continue call; a transfer that needs one step ends here without one.
    return step();
}

// The three lambdas capture by reference, which holds because stepwise runs them before it
// returns. Only the start uses path, but the step and the close are handed remote as well, so
// continue and abort calls must name the same remote file as the starting call.
StatusCode stepwiseDownload(StepwiseTransferState& state, const DownloadFamily& family, LinkHandle link,
                            const RemoteFile& remote, const char* path, TransferMode mode,
                            uint16_t* segmentOut) noexcept {
    return stepwise(
        state, mode, [&] { return startDownload(link, family, remote, path, state.file, state.segment); },
        [&] { return downloadStep(link, family, remote, state.file, state.segment, segmentOut); },
        [&] { return closeDownload(link, family, remote); });
}

// Only the start uses remote and path; the step works from state and the close request from the
// link alone. What a continue or abort call passes for them has no effect.
StatusCode stepwiseUpload(StepwiseTransferState& state, const UploadFamily& family, LinkHandle link,
                          const RemoteFile& remote, const char* path, TransferMode mode,
                          uint16_t* segmentOut) noexcept {
    return stepwise(
        state, mode, [&] { return startUpload(link, family, remote, path, state.file, state.segment); },
        [&] { return uploadStep(link, family, state.file, state.segment, segmentOut); },
        [&] { return CloseUpLoadSequence(link); });
}

}  // namespace

StatusCode ZEL_CALL UpLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                   uint16_t* segment) {
    return stepwiseUpload(upLoadFileAsyn, kUpLoadFileAsyn, link, RemoteFile::numbered(program), path, mode, segment);
}

StatusCode ZEL_CALL UpLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                      const char* path, TransferMode mode, uint16_t* segment) {
    // The temporary RemoteFile lives until the whole call expression ends, so the references taken
    // to it further down stay valid. Nothing of it is kept in the state: the next call builds its
    // own.
    return stepwiseUpload(upLoadGenFileAsyn, kUpLoadGenFileAsyn, link,
                          RemoteFile::designated(high, middle, low, name), path, mode, segment);
}

StatusCode ZEL_CALL UpLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                             const char* name, const char* path, TransferMode mode, uint16_t* segment,
                                             TimeOutValue timeout) {
    return stepwiseUpload(upLoadGenFileAsynTimeOut, kUpLoadGenFileAsynTimeOut, link,
                          RemoteFile::designated(high, middle, low, name, timeout), path, mode, segment);
}

StatusCode ZEL_CALL DownLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                     uint16_t* segment) {
    return stepwiseDownload(downLoadFileAsyn, kDownLoadFileAsyn, link, RemoteFile::numbered(program), path, mode,
                            segment);
}

StatusCode ZEL_CALL DownLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                        const char* name, const char* path, TransferMode mode, uint16_t* segment) {
    return stepwiseDownload(downLoadGenFileAsyn, kDownLoadGenFileAsyn, link,
                            RemoteFile::designated(high, middle, low, name), path, mode, segment);
}

StatusCode ZEL_CALL DownLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                               const char* name, const char* path, TransferMode mode,
                                               uint16_t* segment, TimeOutValue timeout) {
    // The timeout is not remembered between calls. An abort hands closeDownload the value given
    // with that abort, so the host passes it each time, not just at the start.
    return stepwiseDownload(downLoadGenFileAsynTimeOut, kDownLoadGenFileAsynTimeOut, link,
                            RemoteFile::designated(high, middle, low, name, timeout), path, mode, segment);
}
