#include "transfer.hpp"

#include "local_files.hpp"
#include "progress.hpp"

namespace zel2cli {

StepwiseResult runStepwise(const Context& c, const std::string& label, uint64_t totalBytes, const BytesMoved& moved,
                           const StepCall& call) {
    interrupt::setMessage("\nzel2: stopping after the current segment (Ctrl-C again quits at once)\n");
    ProgressBar bar(c, label, totalBytes);
    StepwiseResult result;
    uint16_t segment = 0;
    result.code = call(ZEL_MODE_FIRST, &segment);
    while (result.code == ZEL_MORE) {
        ++result.segments;
        bar.update(moved(result.segments), result.segments);
        if (interrupt::requested()) {
            result.interrupted = true;
            result.code = call(ZEL_MODE_ABORT, &segment);
            break;
        }
        result.code = call(ZEL_MODE_CONTINUE, &segment);
    }
    if (result.code == ZEL_OK && !result.interrupted) {
        ++result.segments;
        bar.update(moved(result.segments), result.segments);
    }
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

}  // namespace zel2cli
