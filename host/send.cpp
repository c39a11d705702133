/*
 * Carries out one download with the export its form calls for and tells in a Sent how it ended and
 * how far it came. sendDownload() hands the plan to one of four drivers: whole() makes a single
 * call, stepwise() repeats an export mode by mode, script() sends several files in one sequence,
 * and sequence() cuts and numbers the segments itself. stepwise() and script() hold their export's
 * lock from the first call to the last. All but whole() look for a stop between segments; progress
 * totals come from plan.image.
 */
#include "send.hpp"

#include <array>
#include <functional>

namespace zel2host {

namespace {

using Step = std::function<StatusCode(TransferMode mode, uint16_t* segment)>;

// Built like a marked code, with the phase in the byte above the status, because here the layer
// gives up and not the export.
constexpr StatusCode kAskedAgain = static_cast<StatusCode>(PHASE_SEGMENT << 8 | ZEL_REPEAT_SEGMENT);

std::string resendDetail(uint32_t most, uint16_t segment) {
    return "the controller asked for segment " + std::to_string(segment) + " again more than " + std::to_string(most) +
           " time" + (most == 1 ? "" : "s") + " in a row; the download was aborted";
}

// A plan without an image reports totals of 0. script() reads plan.image without this test, so its
// plan must have one.
uint64_t totalSegments(const SendPlan& plan) { return plan.image != nullptr ? plan.image->segments.size() : 0; }
uint64_t totalBytes(const SendPlan& plan) { return plan.image != nullptr ? plan.image->bytes.size() : 0; }

void report(const SendPlan& plan, Session& session, const Sent& sent) {
    session.progress(ZH_STAGE_SEND, sent.bytes, totalBytes(plan), sent.segments, totalSegments(plan), sent.resends,
                     plan.target.program);
}

// A whole-file call: phases only; a stop takes effect when it returns.
Sent whole(const SendPlan& plan, Session& session, const std::function<StatusCode()>& call) {
    Sent sent;
    session.progress(ZH_STAGE_SEND, 0, totalBytes(plan), 0, totalSegments(plan), 0, plan.target.program);
    sent.code = call();
    sent.phase = stepPhase(sent.code, {PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD});
    if (sent.code == 0) {
        // Success is the only sign of how far the call came, so the image's totals stand for what
        // was sent.
        sent.segments = totalSegments(plan);
        sent.bytes = totalBytes(plan);
        report(plan, session, sent);
    } else {
        sent.counted = false;  // the call does not say how far it came
    }
    return sent;
}

// A stepwise export: the first call, then continue calls while it answers
// ZEL_MORE (and, with resends, ZEL_REPEAT_SEGMENT within their limit). A stop
// or a passed limit ends it with the abort mode.
Sent stepwise(const SendPlan& plan, Session& session, Stateful lock, bool resends, const Step& step) {
    // Held until the return, aborts included, so that another thread's transfer through the same
    // export cannot come between two steps of this one.
    const std::lock_guard<std::mutex> held(exportLock(lock));
    Sent sent;
    uint16_t segment = 0;
    uint32_t inRow = 0;
    StatusCode rc = step(ZEL_MODE_FIRST, &segment);
    bool first = true;  // the first call opens and sends segment 1; later ones send a segment or the close
    for (;;) {
        if (rc == ZEL_MORE) {
            ++sent.segments;
            // Only requests in a row count against the limit; a segment that is taken starts the
            // count anew.
            inRow = 0;
        } else if (resends && rc == ZEL_REPEAT_SEGMENT) {
            // A repeated segment adds to resends but not to segments, so the reported bytes stay
            // where they were.
            ++sent.resends;
            ++inRow;
        } else {
            // Reached by success, by an error, and by ZEL_REPEAT_SEGMENT when resends is false;
            // that request is then the transfer's result.
            break;
        }
        sent.bytes = plan.image != nullptr ? bytesOfSegments(*plan.image, sent.segments) : 0;
        report(plan, session, sent);
        // Comes before the resend limit, so a stop wins when both apply. The outcome is told by
        // stopped; no failure code is set.
        if (session.cancelLevel() >= 1) {
            sent.stopped = true;
            const StatusCode aborted = step(ZEL_MODE_ABORT, &segment);
            session.log("stopped after segment " + std::to_string(sent.segments) + "; the abort answered " +
                        statusText(aborted));
            return sent;
        }
        // With plan.resends at 3, three requests in a row are answered and the fourth aborts; at 0
        // the first one does.
        if (rc == ZEL_REPEAT_SEGMENT && inRow > plan.resends) {
            sent.detail = resendDetail(plan.resends, segment);
            sent.code = kAskedAgain;
            const StatusCode aborted = step(ZEL_MODE_ABORT, &segment);
            session.log(sent.detail + "; the abort answered " + statusText(aborted));
            return sent;
        }
        rc = step(ZEL_MODE_CONTINUE, &segment);
        first = false;
    }
    sent.code = rc;
    // Only the first call opens, so once a continue call has been made the open is no longer among
    // the phases a failure can belong to.
    sent.phase = first ? stepPhase(rc, {PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD})
                       : stepPhase(rc, {PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD});
    // After the last segment, or a close refused after it, every segment was taken.
    if (rc == 0 || phaseOf(rc) == PHASE_CLOSE_DOWNLOAD) sent.segments = totalSegments(plan);
    // Worked out again because the segment count may just have been raised to the total.
    sent.bytes = plan.image != nullptr ? bytesOfSegments(*plan.image, sent.segments) : 0;
    report(plan, session, sent);
    return sent;
}

// The script: the sequence opened once, then each file opened, sent until it
// is exhausted and closed; the layer closes the sequence at the end. A failed
// step, a stop or too many resends abort it instead.
Sent script(const SendPlan& plan, Session& session) {
    const std::lock_guard<std::mutex> held(exportLock(Stateful::DownLoadPPPScript));
    const Zel2HostTransfer& t = plan.transfer;
    Sent sent;
    uint16_t segment = 0;
    // Only ZEL_MODE_OPEN is given a path; the other modes pass null and work on what the export
    // already has open. segment is filled in by the export and used in the messages.
    auto call = [&](const char* path, TransferMode mode) {
        return DownLoadPPPScript(plan.link, t.program, t.second, path, mode, &segment);
    };
    // Only logs the abort's answer and leaves sent alone, so the failure that led here stays the
    // one reported.
    auto abort = [&](const std::string& why) {
        const StatusCode aborted = call(nullptr, ZEL_MODE_ABORT);
        session.log(why + "; the abort answered " + statusText(aborted));
    };
    sent.code = call(nullptr, ZEL_MODE_FIRST);
    // Returns without an abort, as no sequence was opened.
    if (sent.code != 0) {
        sent.phase = stepPhase(sent.code, {PHASE_OPEN_DOWNLOAD});
        return sent;
    }
    for (const std::string& path : plan.paths) {
        if (const StatusCode opened = call(path.c_str(), ZEL_MODE_OPEN); opened != 0) {
            sent.code = opened;
            abort("a local copy could not be opened");
            return sent;
        }
        // Starts at 0 for each file, so requests at the end of one file do not count against the
        // next.
        uint32_t inRow = 0;
        StatusCode rc = call(nullptr, ZEL_MODE_CONTINUE);
        // ZEL_SCRIPT_END leaves this loop as the normal end of a file; anything else that leaves
        // it is a failure, sorted out below.
        while (rc == ZEL_MORE || rc == ZEL_REPEAT_SEGMENT) {
            if (rc == ZEL_MORE) {
                ++sent.segments;
                inRow = 0;
            } else {
                ++sent.resends;
                ++inRow;
            }
            sent.bytes = bytesOfSegments(*plan.image, sent.segments);
            report(plan, session, sent);
            if (session.cancelLevel() >= 1) {
                sent.stopped = true;
                abort("stopped after segment " + std::to_string(sent.segments));
                return sent;
            }
            if (rc == ZEL_REPEAT_SEGMENT && inRow > plan.resends) {
                sent.detail = resendDetail(plan.resends, segment);
                sent.code = kAskedAgain;
                abort(sent.detail);
                return sent;
            }
            rc = call(nullptr, ZEL_MODE_CONTINUE);
        }
        if (rc != ZEL_SCRIPT_END) {
            // A failed segment leaves the sequence open: the abort gives it up.
            sent.code = rc;
            sent.phase = stepPhase(rc, {PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD});
            abort("segment " + std::to_string(segment) + " failed");
            return sent;
        }
        // The loop counted only ZEL_MORE answers: of a 300-byte file's segments 122, 122 and 56 it
        // counted two, and this adds the third. Without it the bytes would lag behind the image
        // from the second file on.
        ++sent.segments;  // the file's short last segment
        sent.bytes = bytesOfSegments(*plan.image, sent.segments);
        report(plan, session, sent);
        (void)call(nullptr, ZEL_MODE_CLOSE);
        // A stop during a file's last segment holds before the next file's first.
        if (session.cancelLevel() >= 1) {
            // This holds after the last file too: the sequence is then aborted rather than closed,
            // although every segment was taken.
            sent.stopped = true;
            abort("stopped after segment " + std::to_string(sent.segments));
            return sent;
        }
    }
    const StatusCode closed = (t.flags & ZH_TIMED) != 0 ? CloseDownLoadSequenceTimeOut(plan.link, t.timeout)
                                                        : CloseDownLoadSequence(plan.link);
    // A refused close makes the download a failure, while segments and bytes keep their full
    // counts.
    if (closed != 0) sent.fail(closed, PHASE_CLOSE_DOWNLOAD);
    return sent;
}

// The sequence forms: the bytes as they are, one open, numbered segments of
// 122 bytes (978 with long segments), one close. A failed segment and a stop
// close the sequence too.
Sent sequence(const SendPlan& plan, Session& session) {
    // Takes no export lock: the sequence exports keep no process-wide state.
    const Zel2HostTransfer& t = plan.transfer;
    const Target& target = plan.target;
    const bool longSegments = (t.flags & ZH_LONG_SEGMENTS) != 0;
    // Has to agree with the segment sizes image() uses for these forms, or the reported segments
    // would not match the plan's totals.
    const std::size_t room = longSegments ? 978 : 122;
    // plan.bytes must be set for these forms, since the segments are cut from memory and not from
    // a path.
    const Bytes& bytes = *plan.bytes;
    Sent sent;
    auto close = [&] {
        return (t.flags & ZH_TIMED) != 0 ? CloseDownLoadSequenceTimeOut(plan.link, t.timeout)
                                         : CloseDownLoadSequence(plan.link);
    };
    report(plan, session, sent);
    const StatusCode opened =
        target.designated ? OpenWriteGenFile(plan.link, target.high, target.middle, target.low, target.namePointer())
                          : OpenDownLoadSequence(plan.link, target.program, t.second);
    if (opened != 0) {
        sent.fail(opened, PHASE_OPEN_DOWNLOAD);
        return sent;
    }
    std::size_t at = 0;
    for (uint32_t segment = 1;; ++segment) {
        // When the size is a multiple of room, the last round sends an empty segment: 244 bytes go
        // as 122, 122 and 0. That short segment is what ends the loop.
        const std::size_t count = std::min(room, bytes.size() - at);
        // The loop has no limit of its own, so the plan must have passed image()'s check of 65,535
        // segments for the number to fit in 16 bits.
        const auto number = static_cast<uint16_t>(segment);
        const auto length = static_cast<uint16_t>(count);
        const StatusCode rc = longSegments ? WriteDownLoadSegmentLong(plan.link, number, length, bytes.data() + at)
                                           : WriteDownLoadSegment(plan.link, number, length, bytes.data() + at);
        if (rc != 0) {
            (void)close();
            // Reports the segment's failure; what the close before it answered is dropped.
            sent.fail(rc, PHASE_SEGMENT);
            return sent;
        }
        at += count;
        ++sent.segments;
        sent.bytes = at;
        report(plan, session, sent);
        // Tested before the stop, so that a stop arriving during the last segment lets the
        // download finish with its normal close.
        if (count < room) break;
        if (session.cancelLevel() >= 1) {
            sent.stopped = true;
            // These exports have no abort mode, so a stop ends with the same close as a complete
            // download; only stopped tells the two apart.
            const StatusCode closed = close();
            session.log("stopped after segment " + std::to_string(segment) + "; the close answered " +
                        statusText(closed));
            return sent;
        }
    }
    const StatusCode closed = close();
    if (closed != 0) sent.fail(closed, PHASE_CLOSE_DOWNLOAD);
    return sent;
}

}  // namespace

std::mutex& exportLock(Stateful which) {
    // One mutex for each export, not for each link: two downloads through the same export wait for
    // each other even on different links. Count only sizes the array and must not be passed in.
    static std::array<std::mutex, static_cast<std::size_t>(Stateful::Count)> locks;
    return locks[static_cast<std::size_t>(which)];
}

Sent sendDownload(const SendPlan& plan, Session& session) {
    const Zel2HostTransfer& t = plan.transfer;
    const LinkHandle link = plan.link;
    const Target& r = plan.target;
    const auto high = static_cast<uint16_t>(r.high);
    const auto middle = static_cast<uint16_t>(r.middle);
    const char* name = r.namePointer();
    // Points into plan.paths, which outlives the calls below because each driver finishes before
    // this function returns. Only script() goes through all the paths; the other file forms use
    // the first.
    const char* path = plan.paths.empty() ? nullptr : plan.paths.front().c_str();
    switch (t.form) {
        case ZH_FORM_FILE:
            return whole(plan, session, [&] { return DownLoadFile(link, r.program, path); });
        case ZH_FORM_GEN_FILE:
            return whole(plan, session, [&] { return DownLoadGenFile(link, high, middle, r.low, name, path); });
        case ZH_FORM_MPX:
            return whole(plan, session, [&] { return DownLoadFileMpx(link, path); });
        case ZH_FORM_FILE_ASYN:
            // The false turns resends off: for the three non-PPP stepwise forms a
            // ZEL_REPEAT_SEGMENT ends the transfer, while the PPP forms below pass true.
            return stepwise(plan, session, Stateful::DownLoadFileAsyn, false, [&](TransferMode mode, uint16_t* s) {
                return DownLoadFileAsyn(link, r.program, path, mode, s);
            });
        case ZH_FORM_GEN_FILE_ASYN:
            return stepwise(plan, session, Stateful::DownLoadGenFileAsyn, false, [&](TransferMode mode, uint16_t* s) {
                return DownLoadGenFileAsyn(link, high, middle, r.low, name, path, mode, s);
            });
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
            return stepwise(
                plan, session, Stateful::DownLoadGenFileAsynTimeOut, false, [&](TransferMode mode, uint16_t* s) {
                    return DownLoadGenFileAsynTimeOut(link, high, middle, r.low, name, path, mode, s, t.timeout);
                });
        case ZH_FORM_PPP:
            return stepwise(plan, session, Stateful::DownLoadPPPFile, true, [&](TransferMode mode, uint16_t* s) {
                return DownLoadPPPFile(link, t.program, t.second, path, mode, s);
            });
        case ZH_FORM_PPP2:
            // start is passed on as given, counted from 1; image() makes the same cut on its own
            // by skipping start - 1 bytes.
            return stepwise(plan, session, Stateful::DownLoadPPPFile2, true, [&](TransferMode mode, uint16_t* s) {
                return DownLoadPPPFile2(link, t.program, t.second, path, t.start, mode, s);
            });
        case ZH_FORM_PPP_HSL:
            return stepwise(plan, session, Stateful::DownLoadPPPFileHSL, true, [&](TransferMode mode, uint16_t* s) {
                return DownLoadPPPFileHSL(link, t.program, t.second, path, mode, s);
            });
        case ZH_FORM_PPP_HSL2:
            return stepwise(plan, session, Stateful::DownLoadPPPFileHSL2, true, [&](TransferMode mode, uint16_t* s) {
                return DownLoadPPPFileHSL2(link, t.program, t.second, path, t.start, mode, s);
            });
        case ZH_FORM_SCRIPT:
            return script(plan, session);
        case ZH_FORM_SEQUENCE:
        case ZH_FORM_GEN_SEQUENCE:
            return sequence(plan, session);
        default: {
            // Nothing is sent for an unknown form, and image() refuses it with the same code.
            Sent sent;
            sent.code = ZEL_ERR_ARGUMENT;
            return sent;
        }
    }
}

}  // namespace zel2host
