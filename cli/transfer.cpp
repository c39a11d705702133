/*
 * Runs uploads and downloads for the commands and settles what is left behind when one fails or is
 * interrupted. A transfer goes segment by segment through runStepwise, which can stop between
 * segments, or as one library call through runWhole, which cannot. Afterwards settleDownload
 * decides from the code and the DownloadEnd whether a cut-off file may remain on the controller
 * and deletes or keeps it, while settleWholeInterrupt corrects the outcome of a whole call. An
 * upload calls beginUpload first, so that a bad local target is found before any data moves.
 */
#include "transfer.hpp"

#include "local_files.hpp"
#include "progress.hpp"

namespace zel2cli {

// Must see every code of the loop, since any code but a repeat ends the run. total keeps counting
// across runs. With most at 2, two repeats in a row pass and the third returns false.
bool Resends::allow(StatusCode code) {
    if (code != ZEL_REPEAT_SEGMENT) {
        inRow = 0;
        return true;
    }
    ++inRow;
    ++total;
    return inRow <= most;
}

std::string Resends::detail(uint16_t segment) const {
    return "the controller asked for segment " + std::to_string(segment) + " again more than " + std::to_string(most) +
           " time" + (most == 1 ? "" : "s") + " (--max-resends); the download was aborted";
}

void stopAfterSegment() {
    interrupt::setMessage("\nzel2: stopping after the current segment (Ctrl-C again quits at once)\n");
}

// Drives one sequence: FIRST, then CONTINUE while the library reports more, or ABORT to end it
// early. segment is kept across the calls and names the segment in the resend message. Without
// resends a repeat code ends the loop and is returned as the result.
StepwiseResult runStepwise(const Context& c, const std::string& label, uint64_t totalBytes, const BytesMoved& moved,
                           const StepCall& call, Resends* resends) {
    stopAfterSegment();
    ProgressBar bar(c, label, totalBytes);
    StepwiseResult result;
    uint16_t segment = 0;
    result.code = call(ZEL_MODE_FIRST, &segment);
    while (result.code == ZEL_MORE || (resends != nullptr && result.code == ZEL_REPEAT_SEGMENT)) {
        if (result.code == ZEL_MORE) ++result.segments;
        bar.update(moved(result.segments), result.segments);
        // Checked only between calls, so the running segment is always finished. The abort's code
        // replaces the earlier one, so it may be ZEL_OK; interrupted tells the two apart.
        if (interrupt::requested()) {
            result.interrupted = true;
            result.code = call(ZEL_MODE_ABORT, &segment);
            break;
        }
        if (resends != nullptr && !resends->allow(result.code)) {
            result.detail = resends->detail(segment);
            result.code = call(ZEL_MODE_ABORT, &segment);
            break;
        }
        result.code = call(ZEL_MODE_CONTINUE, &segment);
    }
    // The last segment returns ZEL_OK instead of ZEL_MORE and is counted here. The other tests
    // keep out an abort that itself returned ZEL_OK.
    if (result.code == ZEL_OK && !result.interrupted && result.detail.empty()) {
        ++result.segments;
        bar.update(moved(result.segments), result.segments);
    }
    if (resends != nullptr) result.resends = resends->total;
    bar.done();
    return result;
}

StatusCode runWhole(const Context& c, const std::string& label, const std::function<std::string()>& size,
                    const std::function<StatusCode()>& call) {
    interrupt::setMessage(
        "\nzel2: a whole-file call cannot stop part way; it ends when the library returns "
        "(Ctrl-C again quits at once)\n");
    Ticker ticker(c, label, size);
    const StatusCode code = call();
    ticker.stop();
    return code;
}

std::string localFailure(StatusCode code, const std::string& path, bool reading) {
    if (code != ZEL_ERR_LOCAL_FILE) return {};
    // Looks at the path after the failure, so the cause may no longer show; the general text below
    // covers that.
    const std::string why = reading ? whyUnreadable(path) : whyUnwritable(path);
    if (!why.empty()) return why;
    return reading ? "reading " + path + " failed" : "writing " + path + " failed";
}

std::string RemoteFile::name() const {
    return generic ? "file " + designation.text() : "program " + std::to_string(program);
}

namespace {

// Whether the tool knows that the controller may hold a cut-off copy: the
// open succeeded, data went, and a close or abort went out after it.
bool leftPartial(StatusCode code, const DownloadEnd& end) {
    if (end.partialKnown) return true;
    if (end.aborted) {
        // The abort's own result: the close it sent was accepted (0, or 0x3C00
        // from the part-program and script aborts, which close after their marker).
        return code == ZEL_OK || code == static_cast<StatusCode>(PHASE_CLOSE_DOWNLOAD << 8);
    }
    // The library's own codes carry no phase: only a local read error after
    // accepted segments is placed (the driver closed the sequence).
    if (code >= ZEL_ERR_TOO_MANY_SEGMENTS) return code == ZEL_ERR_LOCAL_FILE && end.segments > 0;
    // A failed segment: every driver sends a close after it.
    return (code >> 8) == PHASE_SEGMENT;
}

}  // namespace

void settleDownload(const Context& c, Outcome& outcome, const RemoteFile& remote, const DownloadEnd& end, bool keep) {
    // The code alone is not enough, as an accepted abort can return ZEL_OK.
    const bool failed = outcome.code != ZEL_OK || outcome.interrupted || end.aborted;
    if (!failed) {
        outcome.data["remote"] = "complete";
        return;
    }
    const std::string name = remote.name();
    // Comes before keep and delete: without knowing that the file is a cut-off copy, deleting it
    // could remove the earlier, whole one.
    if (!leftPartial(outcome.code, end)) {
        outcome.data["remote"] = "unknown";
        outcome.warnings.push_back(name + " may be incomplete, or may still be the earlier one");
        return;
    }
    if (keep) {
        outcome.data["remote"] = "partial kept";
        outcome.warnings.push_back(name + " is incomplete and was kept (--keep-partial)");
        return;
    }
    // The result goes into delete_code only; outcome.code keeps the transfer's own failure.
    const StatusCode deleted =
        remote.generic ? zel().DeleteGenFile(c.link, remote.designation.high, remote.designation.middle,
                                       remote.designation.low, remote.designation.namePointer())
                       : zel().ZelDeleteFile(c.link, remote.program);
    if (deleted == ZEL_OK) {
        outcome.data["remote"] = "partial deleted";
        outcome.warnings.push_back(name + " was incomplete and has been deleted");
    } else {
        outcome.data["remote"] = "partial, delete failed";
        outcome.data["delete_code"] = deleted;
        outcome.warnings.push_back(name + " is incomplete, and deleting it failed: " + statusText(deleted) +
                                   " (code " + std::to_string(deleted) + ")");
    }
}

void settleWholeInterrupt(Outcome& outcome, const std::string& what, const std::string& subject) {
    if (!interrupt::requested()) return;
    // The call ran to its end despite Ctrl-C, so its own code stands as the result.
    outcome.interrupted = false;
    if (outcome.code == ZEL_OK)
        outcome.warnings.push_back("the " + what + " had finished before it could be stopped: " + subject +
                                   " is complete");
    else
        outcome.warnings.push_back("the " + what + " had ended before it could be stopped");
}

bool beginUpload(Context& c, UploadTarget& target, Outcome& outcome) {
    // Set before prepare, so that finish already follows it if the target fails. After a return of
    // false the outcome has been finished, and the caller must not finish it again.
    outcome.toStandardError = target.toStandardOutput();
    if (const std::string why = target.prepare(); !why.empty()) {
        outcome.code = ZEL_ERR_LOCAL_FILE;
        outcome.detail = why;
        finish(c, outcome);
        return false;
    }
    outcome.transfer = true;
    return true;
}

}  // namespace zel2cli
