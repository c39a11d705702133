// DownLoadPPPScript: one download sequence fed from one local file after
// another, one segment per call, with a trace line for each named mode.
#include <iterator>
#include <string_view>

#include "core/result.hpp"
#include "core/transport.hpp"
#include "sequences/sequence.hpp"
#include "transfers/export_lock.hpp"
#include "transfers/ppp_download.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Every segment, the abort's marker included, goes as a short segment.
constexpr PppFamily kScript{kShortChunk, false, sequence::writeSegment, sequence::writeSegment};

// Indexed by mode; other modes write none.
constexpr std::string_view kTraces[] = {
    "DownLoadPPPScript mode ZEL_MODE_FIRST\n",    "DownLoadPPPScript mode ZEL_MODE_CONTINUE\n",
    "DownLoadPPPScript mode ZEL_MODE_ABORT\n",    "DownLoadPPPScript mode ZEL_MODE_OPEN\n",
    "DownLoadPPPScript mode ZEL_MODE_CLOSE\n",
};
static_assert(std::size(kTraces) == ZEL_MODE_CLOSE + 1);

// Segment numbers run on across local files until the next ZEL_MODE_FIRST.
PppDownloadState script;
constinit ExportLock scriptLock;

}  // namespace

StatusCode ZEL_CALL DownLoadPPPScript(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                      TransferMode mode, uint16_t* segment) {
    const ExportCall call(scriptLock);
    if (mode < std::size(kTraces)) debugOutput(kTraces[mode].data(), kTraces[mode].size());
    switch (mode) {
        case ZEL_MODE_OPEN:
            // Forgets a resend pending from the earlier file, and closes that file.
            script.resendPending = false;
            if (path == nullptr) {  // a required address
                script.file.close();
                return ZEL_ERR_ARGUMENT;
            }
            return script.file.openRead(path) ? StatusCode{0} : StatusCode{ZEL_ERR_LOCAL_FILE};
        case ZEL_MODE_FIRST:
            // A new sequence: numbering starts again and no resend is left,
            // whatever the open answers.
            script.segment = 0;
            script.resendPending = false;
            if (const StatusCode rc = sequence::openDownload(link, program, second); rc != 0)
                return withPhase(rc, PHASE_OPEN_DOWNLOAD);
            return 0;
        case ZEL_MODE_CLOSE:
            // The sequence, the numbering and a pending resend stay as they are.
            script.file.close();
            return 0;
        case ZEL_MODE_ABORT:
            return pppAbort(script, kScript, link);
        default:
            if (!script.file.isOpen() && !script.resendPending) return ZEL_ERR_NO_TRANSFER;
            return pppSendStep(script, kScript, SequenceEnd::ByHost, link, segment);
    }
}
