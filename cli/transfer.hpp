// What the transfer commands share: driving a stepwise export call by call
// with a bar and Ctrl-C, and running a whole-file export with a ticker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common.hpp"

namespace zel2cli {

// One call of a stepwise export in the given mode; segment is its segment out.
using StepCall = std::function<StatusCode(TransferMode mode, uint16_t* segment)>;

struct StepwiseResult {
    StatusCode code = ZEL_OK;
    uint64_t segments = 0;     // calls that moved a segment
    bool interrupted = false;  // Ctrl-C: the export's abort mode ended it
    uint32_t resends = 0;      // segments sent again because the controller asked
    std::string detail;        // why the tool aborted, when it did
};

// How often in a row a segment the controller asks for again (ZEL_REPEAT_SEGMENT)
// is sent again before the transfer is aborted.
struct Resends {
    uint32_t most = 0;
    uint32_t inRow = 0;
    uint32_t total = 0;
    // Counts code; false when the limit is passed.
    bool allow(StatusCode code);
    std::string detail(uint16_t segment) const;
};

// What the first Ctrl-C says during a stepwise transfer.
void stopAfterSegment();

// The bytes moved after so many segments, for the bar.
using BytesMoved = std::function<uint64_t(uint64_t segments)>;

// Calls first, then continue while the export answers ZEL_MORE, and, with
// resends, while it answers ZEL_REPEAT_SEGMENT within their limit. Ctrl-C
// between calls, or a passed limit, ends the transfer with the abort mode,
// whose result is then the code. totalBytes is the bar's total (0: unknown).
StepwiseResult runStepwise(const Context& c, const std::string& label, uint64_t totalBytes, const BytesMoved& moved,
                           const StepCall& call, Resends* resends = nullptr);

// Runs one blocking call while a ticker shows the time and size(); a first
// Ctrl-C cannot stop it, which the tool says, and a second quits at once.
StatusCode runWhole(const Context& c, const std::string& label, const std::function<std::string()>& size,
                    const std::function<StatusCode()>& call);

// The file a download writes on the controller: a numbered program or a
// file named by its designation.
struct RemoteFile {
    bool generic = false;
    uint32_t program = 0;
    Designation designation;
    // "program 204", or "file 1 2 3 a.txt".
    std::string name() const;
};

// How a download that did not succeed ended, as far as the tool knows.
struct DownloadEnd {
    bool aborted = false;   // the tool itself ended it with the abort mode (a signal, too many resends)
    uint64_t segments = 0;  // segments the controller accepted before the end
    bool partialKnown = false; // the caller knows a close went out after data, whatever the code
};

// The rule for a download that failed or was stopped: only when the tool
// knows that the open succeeded and that a close (or abort) went out after
// data, it deletes the program the controller may have stored cut off (or,
// with keep, keeps it and warns); every other failure deletes nothing and
// says the program may be incomplete or still the earlier one. A failed
// delete is reported with its reason; the exit code stays the transfer's.
// Adds its lines to the outcome's warnings and "remote" to its data.
void settleDownload(const Context& c, Outcome& outcome, const RemoteFile& remote, const DownloadEnd& end, bool keep);

// What a signal during a whole-file call says once the call has returned:
// the call could not stop part way, so the outcome is the call's.
void settleWholeInterrupt(Outcome& outcome, const std::string& what, const std::string& subject);

class UploadTarget;

// Prepares an upload's local target and marks the outcome as a transfer; when
// the target cannot be prepared, reports why as a local-file failure and
// returns false.
bool beginUpload(Context& c, UploadTarget& target, Outcome& outcome);

// The detail for a local-file failure that the library reports in the middle
// of a transfer: which file and, where the tool can tell, why.
std::string localFailure(StatusCode code, const std::string& path, bool reading);

}  // namespace zel2cli
