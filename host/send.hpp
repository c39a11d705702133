// The transfer itself, through the export the form names: the whole-file
// calls in one blocking call, the stepwise ones call by call with progress
// and stop, the part-program and script forms with their resends, and the
// sequence forms request by request. Each stateful export is held by a lock
// of the layer's for the whole transfer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "image.hpp"
#include "session.hpp"

namespace zel2host {

// The layer's lock of one stateful export.
enum class Stateful : uint8_t {
    UpLoadFileAsyn,
    UpLoadGenFileAsyn,
    UpLoadGenFileAsynTimeOut,
    DownLoadFileAsyn,
    DownLoadGenFileAsyn,
    DownLoadGenFileAsynTimeOut,
    DownLoadPPPFile,
    DownLoadPPPFile2,
    DownLoadPPPFileHSL,
    DownLoadPPPFileHSL2,
    DownLoadPPPScript,
    Count
};
std::mutex& exportLock(Stateful which);

struct SendPlan {
    LinkHandle link = 0;
    Zel2HostTransfer transfer{};
    Target target;
    std::vector<std::string> paths;      // the private copies the library reads
    const Bytes* bytes = nullptr;        // the sequence forms: the file
    const TargetImage* image = nullptr;  // the single-target forms: segments and bytes
    uint32_t resends = 10;               // resends of one segment in a row
};

struct Sent {
    StatusCode code = 0;   // the failing step's code with its phase mark; 0
    bool stopped = false;  // Zel2HostCancel ended it
    bool counted = true;   // segments and bytes are known (a whole-file call that failed gives none)
    uint64_t segments = 0;
    uint64_t bytes = 0;
    uint32_t resends = 0;
    std::string detail;  // why the layer ended it, when it did
    uint32_t phase = 0;  // PHASE_* of the step that failed, when the layer knows it

    void fail(StatusCode rc, uint8_t stepPhase) {
        code = marked(rc, stepPhase);
        phase = stepPhase;
    }
};

Sent sendDownload(const SendPlan& plan, Session& session);

}  // namespace zel2host
