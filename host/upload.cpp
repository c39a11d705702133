// Zel2HostUpload: every upload form into the target's private part, which
// replaces the target only when the upload succeeded.
#include <cstdio>
#include <cstring>
#include <functional>

#include "download.hpp"
#include "files.hpp"
#include "send.hpp"
#include "sha256.hpp"

namespace zel2host {

namespace {

// The designation opens take at most 115 characters; checking here refuses a longer name before a
// part file is prepared.
constexpr std::size_t kNameRoom = 115;
// ReadUpLoadSegResp and ReadUpLoadSegment clear and fill a 122-byte area, so a buffer of this size
// must not shrink.
constexpr uint16_t kSegmentRoom = 122;

// Tells which forms address the file by identifier and name; for the others t.name is not used, so
// its length is not checked.
bool designatedUpload(uint32_t form) {
    return form == ZH_FORM_GEN_FILE || form == ZH_FORM_GEN_FILE_ASYN || form == ZH_FORM_GEN_FILE_ASYN_TIMEOUT ||
           form == ZH_FORM_GEN_SEQUENCE;
}

// Returns the first reason to refuse the transfer, or an empty string when it may run. It touches
// neither link nor disk, so upload can call it before anything else.
std::string argumentProblem(const Zel2HostTransfer& t) {
    switch (t.form) {
        case ZH_FORM_FILE:
        case ZH_FORM_GEN_FILE:
        case ZH_FORM_FILE_ASYN:
        case ZH_FORM_GEN_FILE_ASYN:
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
        case ZH_FORM_FILE_NUMBER:
        case ZH_FORM_SEQUENCE:
        case ZH_FORM_GEN_SEQUENCE:
            break;
        default:
            return "form " + std::to_string(t.form) + " does not upload";
    }
    // The flags this form accepts; a bit outside the mask is refused rather than ignored. ZH_TIMED
    // with ZH_FORM_SEQUENCE, for example, is an error, because only the designated open has a
    // variant with a time-out.
    const uint32_t flags = t.form == ZH_FORM_SEQUENCE       ? ZH_SPLIT
                           : t.form == ZH_FORM_GEN_SEQUENCE ? (ZH_SPLIT | ZH_TIMED)
                                                            : 0;
    if ((t.flags & ~flags) != 0) return "flags " + std::to_string(t.flags) + " do not apply to this form";
    if (t.path == nullptr) return "no local file (path)";
    if (designatedUpload(t.form) && t.name != nullptr && std::strlen(t.name) > kNameRoom)
        return "the name is longer than " + std::to_string(kNameRoom) + " bytes";
    // A start of 0 or 1 passes, as both mean the beginning of the file.
    if (t.second != 0 || t.start > 1 || t.pathCount != 0) return "an upload takes no second value, start or paths";
    return "";
}

// The result of one transfer. A stop leaves code at 0, so success means code is 0 and stopped is
// false; callers must test both.
struct Received {
    StatusCode code = 0;
    bool stopped = false;
    uint64_t segments = 0;
    uint32_t phase = 0;  // PHASE_* of the step that failed, when the layer knows it

    void fail(StatusCode rc, uint8_t stepPhase) {
        code = marked(rc, stepPhase);
        phase = stepPhase;
    }
};

// A stepwise upload export: first, then continue while it answers ZEL_MORE; a stop aborts it.
Received stepwise(Session& session, Stateful lock, uint32_t program,
                  const std::function<StatusCode(TransferMode, uint16_t*)>& step) {
    // The stepwise exports keep their transfer between calls, and a new first call closes the
    // local file of an earlier one. The lock for this export is therefore held from the first step
    // to the last, the abort included.
    const std::lock_guard<std::mutex> held(exportLock(lock));
    Received received;
    uint16_t segment = 0;
    StatusCode rc = step(ZEL_MODE_FIRST, &segment);
    bool first = true;  // the first call opens (after the header block) and reads segment 1
    while (rc == ZEL_MORE) {
        ++received.segments;
        // The export reports no byte count, so the bytes are reckoned as full segments: 3 segments
        // show as 366.
        session.progress(ZH_STAGE_SEND, received.segments * kSegmentRoom, 0, received.segments, 0, 0, program);
        // A stop is looked at only while more segments follow; a transfer whose last step has
        // answered 0 counts as complete.
        if (session.cancelLevel() >= 1) {
            received.stopped = true;
            // The abort closes the export's local file and sends the close request. It has to come
            // before the return, since the caller then discards the part file. Its result is only
            // logged.
            const StatusCode aborted = step(ZEL_MODE_ABORT, &segment);
            session.log("stopped after segment " + std::to_string(received.segments) + "; the abort answered " +
                        statusText(aborted));
            return received;
        }
        rc = step(ZEL_MODE_CONTINUE, &segment);
        first = false;
    }
    received.code = rc;
    // The first call can fail in the header block, the open or segment 1, while a later one can
    // fail only in its segment, so the candidate phases differ.
    received.phase = first ? stepPhase(rc, {PHASE_HEADER_BLOCK, PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT})
                           : stepPhase(rc, {PHASE_UPLOAD_SEGMENT});
    // The final 0 also moved a segment, which the loop did not count: answers of ZEL_MORE,
    // ZEL_MORE, 0 make 3 segments.
    if (rc == 0) ++received.segments;
    return received;
}

// The upload sequence request by request, into memory, then into the part.
Received sequence(LinkHandle link, const Zel2HostTransfer& t, const std::string& part, Session& session, Bytes& bytes) {
    Received received;
    const bool designated = t.form == ZH_FORM_GEN_SEQUENCE;
    const char* name = t.name;
    StatusCode rc = 0;
    if (!designated)
        rc = OpenUpLoadSequence(link, t.program);
    else if ((t.flags & ZH_TIMED) != 0)
        rc = OpenReadGenFileTimeOut(link, t.high & 0xFF, t.middle & 0xFF, t.low & 0xFF, name, t.timeout);
    else
        rc = OpenReadGenFile(link, t.high & 0xFF, t.middle & 0xFF, t.low & 0xFF, name);
    // A failed open leaves no sequence to end, so this path returns without the close below.
    if (rc != 0) {
        received.fail(rc, PHASE_OPEN_UPLOAD);
        return received;
    }
    uint8_t data[kSegmentRoom];
    // The counter is wider than the 16-bit segment number so that it can reach 65536 and end the
    // loop; a 16-bit one would wrap to 0.
    for (uint32_t asked = 1;; ++asked) {
        if (asked > 65535) {
            received.code = ZEL_ERR_TOO_MANY_SEGMENTS;
            break;
        }
        // A copy, because the call overwrites it with the number the reply names, which is then
        // compared with the one asked for.
        uint16_t segment = static_cast<uint16_t>(asked);
        uint16_t count = 0;
        StatusCode status = 0;
        if ((t.flags & ZH_SPLIT) != 0) {
            status = ReadUpLoadSegReq(link, &segment);
            // The reply is awaited only when the request was sent; otherwise the send's code
            // stands.
            if (status == 0) status = ReadUpLoadSegResp(link, &segment, &count, data);
        } else {
            status = ReadUpLoadSegment(link, &segment, &count, data);
        }
        // ZEL_LAST_SEGMENT is not 0 but still brings data, so it goes on to be stored like any
        // other segment.
        if (status != 0 && status != ZEL_LAST_SEGMENT) {
            received.fail(status, PHASE_UPLOAD_SEGMENT);
            break;
        }
        // A reply for another segment would put data in the wrong place, and a larger count would
        // read past the end of data.
        if (segment != asked || count > kSegmentRoom) {
            received.fail(ZEL_ERR_REPLY, PHASE_UPLOAD_SEGMENT);
            break;
        }
        bytes.insert(bytes.end(), data, data + count);
        ++received.segments;
        session.progress(ZH_STAGE_SEND, bytes.size(), 0, received.segments, 0, 0, t.program);
        // Tested before the stop, so a cancel that arrives with the last segment does not throw
        // away a complete file.
        if (status == ZEL_LAST_SEGMENT) break;
        if (session.cancelLevel() >= 1) {
            received.stopped = true;
            break;
        }
    }
    // The close ends the sequence after the last segment, or early.
    const StatusCode closed = CloseUpLoadSequence(link);
    // A failing close spoils an otherwise good upload, but never replaces the code of an earlier
    // failure or turns a stop into an error.
    if (received.code == 0 && !received.stopped && closed != 0) received.code = closed;
    if (received.code != 0 || received.stopped) return received;
    // The part file is opened only once the whole sequence has succeeded. An empty upload still
    // creates it, as 0 bytes written equals 0 wanted.
    std::FILE* file = std::fopen(part.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    if (file != nullptr) written = std::fclose(file) == 0 && written;
    if (!written) received.code = ZEL_ERR_LOCAL_FILE;
    return received;
}

// Ends every path of upload with the final stage and message. It does not set outcome.code, which
// the caller handles.
StatusCode finish(Session& session, StatusCode result, const std::string& message) {
    session.outcome.stage = ZH_STAGE_DONE;
    setText(session.outcome.message, message);
    return result;
}

}  // namespace

// Checks the arguments, prepares the part file, runs the form's transfer into it, then either
// discards the part or commits it over the target. The target is replaced only in the commit, so a
// failed or stopped transfer leaves it as it was.
StatusCode upload(LinkHandle link, const Zel2HostTransfer& t, Session& session) {
    Zel2HostOutcome& out = session.outcome;
    out.stage = ZH_STAGE_CHECK;
    out.holds = ZH_HOLDS_NONE;
    if (const std::string problem = argumentProblem(t); !problem.empty())
        return finish(session, ZEL_ERR_ARGUMENT, problem + ": nothing was asked for");
    UploadTarget target(t.path);
    std::string why;
    if (!target.prepare(why)) return finish(session, ZEL_ERR_LOCAL_FILE, std::string(t.path) + ": " + why);
    if (!target.note().empty()) session.log(target.note());
    session.log("receiving into the part file " + target.part());
    const char* part = target.part().c_str();
    // Only the low 8 bits of each identifier part count: 0x112 becomes 0x12.
    const auto high = static_cast<uint16_t>(t.high & 0xFF);
    const auto middle = static_cast<uint16_t>(t.middle & 0xFF);
    const uint32_t low = t.low & 0xFF;
    const char* name = t.name;
    out.programs = 1;

    Received received;
    Bytes bytes;
    bool haveBytes = false;
    // Wraps the exports that move the file in one call. They return just a code, so the segment
    // count stays 0 and the phase is worked out from the code.
    auto whole = [&](StatusCode code) {
        Received r;
        r.code = code;
        r.phase = stepPhase(code, {PHASE_HEADER_BLOCK, PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT});
        return r;
    };
    session.progress(ZH_STAGE_SEND, 0, 0, 0, 0, 0, t.program);
    switch (t.form) {
        case ZH_FORM_FILE:
            received = whole(UpLoadFile(link, t.program, part));
            break;
        case ZH_FORM_FILE_NUMBER:
            received = whole(UpLoadFileNumber(link, t.program, part));
            break;
        case ZH_FORM_GEN_FILE:
            received = whole(UpLoadGenFile(link, high, middle, low, name, part));
            break;
        case ZH_FORM_FILE_ASYN:
            received = stepwise(session, Stateful::UpLoadFileAsyn, t.program, [&](TransferMode mode, uint16_t* s) {
                return UpLoadFileAsyn(link, t.program, part, mode, s);
            });
            break;
        case ZH_FORM_GEN_FILE_ASYN:
            received = stepwise(session, Stateful::UpLoadGenFileAsyn, t.program, [&](TransferMode mode, uint16_t* s) {
                return UpLoadGenFileAsyn(link, high, middle, low, name, part, mode, s);
            });
            break;
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
            received =
                stepwise(session, Stateful::UpLoadGenFileAsynTimeOut, t.program, [&](TransferMode mode, uint16_t* s) {
                    return UpLoadGenFileAsynTimeOut(link, high, middle, low, name, part, mode, s, t.timeout);
                });
            break;
        // argumentProblem has let through only upload forms, so what remains here is the two
        // sequence forms.
        default:
            received = sequence(link, t, target.part(), session, bytes);
            haveBytes = true;
            break;
    }
    out.code = received.code;
    // A code without a recorded phase, such as that of a failed close in sequence, has its phase
    // taken from the code itself.
    out.phase = received.phase != 0 ? received.phase : phaseOf(received.code);
    out.stopped = received.stopped ? 1 : 0;
    out.segments = static_cast<uint32_t>(received.segments);
    // Here the export wrote the part file itself, so it is read back for the size and the digest;
    // sequence already filled bytes.
    if (!haveBytes) {
        if (auto read = readWhole(target.part())) bytes = std::move(*read);
    }
    out.bytes = static_cast<uint32_t>(bytes.size());
    if (received.code != 0 || received.stopped) {
        target.discard();
        out.bytes = 0;  // nothing reached the target
        // A stop is tested first because its code is 0: the caller gets ZH_ERR_STOPPED while
        // out.code keeps the transfer's own code.
        if (received.stopped)
            return finish(session, ZH_ERR_STOPPED, "the upload was stopped; " + std::string(t.path) + " is as it was");
        return finish(session, received.code,
                      "the upload failed: " + statusText(received.code) + "; " + std::string(t.path) + " is as it was");
    }
    setText(out.readSha256, sha256Hex(bytes));
    if (!target.commit(why)) {
        // out.code held the transfer's 0 until now, so the local failure has to be entered here as
        // well as returned.
        out.code = ZEL_ERR_LOCAL_FILE;
        return finish(session, ZEL_ERR_LOCAL_FILE, std::string(t.path) + ": " + why);
    }
    session.log("uploaded " + std::to_string(bytes.size()) + " bytes into " + std::string(t.path));
    return finish(session, 0, "uploaded " + std::to_string(bytes.size()) + " bytes into " + std::string(t.path));
}

}  // namespace zel2host
