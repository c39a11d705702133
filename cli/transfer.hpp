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
};

// The bytes moved after so many segments, for the bar.
using BytesMoved = std::function<uint64_t(uint64_t segments)>;

// Calls first, then continue while the export answers ZEL_MORE; Ctrl-C
// between calls ends the transfer with the abort mode, whose result is then
// the code. totalBytes is the bar's total (0: unknown).
StepwiseResult runStepwise(const Context& c, const std::string& label, uint64_t totalBytes, const BytesMoved& moved,
                           const StepCall& call);

// Runs one blocking call while a ticker shows the time and size(); a first
// Ctrl-C cannot stop it, which the tool says, and a second quits at once.
StatusCode runWhole(const Context& c, const std::string& label, const std::function<std::string()>& size,
                    const std::function<StatusCode()>& call);

// The detail for a local-file failure that the library reports in the middle
// of a transfer: which file and, where the tool can tell, why.
std::string localFailure(StatusCode code, const std::string& path, bool reading);

}  // namespace zel2cli
