#include "transfer.hpp"

#include "local_files.hpp"
#include "progress.hpp"

namespace zel2cli {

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
    const std::string why = reading ? whyUnreadable(path) : whyUnwritable(path);
    if (!why.empty()) return why;
    return reading ? "reading " + path + " failed" : "writing " + path + " failed";
}

bool beginUpload(Context& c, UploadTarget& target, Outcome& outcome) {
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
