// Zel2HostDownload and Zel2HostRecover: the checks before anything is sent,
// the backup, the intent record, the transfer, and its verification or its
// settling.
#include "download.hpp"

#include <cstring>

#include "files.hpp"
#include "image.hpp"
#include "remote.hpp"
#include "send.hpp"
#include "settle.hpp"
#include "sha256.hpp"

namespace zel2host {

namespace {

// A name in the open requests: 128 bytes less the fields ahead of it and its zero.
constexpr std::size_t kNameRoom = 115;

// These forms address their target by high, middle, low and an optional name instead of by program
// number alone. The answer decides which fields targetOf fills and whether the name's length is
// checked.
bool designatedForm(uint32_t form) {
    return form == ZH_FORM_GEN_FILE || form == ZH_FORM_GEN_FILE_ASYN || form == ZH_FORM_GEN_FILE_ASYN_TIMEOUT ||
           form == ZH_FORM_GEN_SEQUENCE;
}

// The forms whose open takes the second value, which no upload can read back when it is not 0.
bool takesSecond(uint32_t form) { return (form >= ZH_FORM_PPP && form <= ZH_FORM_SCRIPT) || form == ZH_FORM_SEQUENCE; }

// For the other forms argumentProblem accepts a start of 0 or 1 only.
bool takesStart(uint32_t form) { return form == ZH_FORM_PPP2 || form == ZH_FORM_PPP_HSL2; }

Target targetOf(const Zel2HostTransfer& t, uint32_t program) {
    Target target;
    target.designated = designatedForm(t.form);
    target.program = program;
    if (target.designated) {
        // Only the low byte of each value is kept, so 0x1234 becomes 0x34. The backup key and the
        // intent record are built from these reduced values.
        target.high = t.high & 0xFF;
        target.middle = t.middle & 0xFF;
        target.low = t.low & 0xFF;
        target.hasName = t.name != nullptr;
        if (t.name != nullptr) target.name = t.name;
    }
    // Timing is switched on either by the form itself or by the flag.
    target.timed = t.form == ZH_FORM_GEN_FILE_ASYN_TIMEOUT || (t.flags & ZH_TIMED) != 0;
    target.timeout = t.timeout;
    return target;
}

// Rebuilds the target from a record, so that an unfinished transfer can be settled without the
// caller's arguments. An empty recorded name counts as no name, and the timing fields keep their
// defaults.
Target targetOf(const Intent& intent) {
    Target target;
    target.designated = intent.designated;
    target.program = intent.program;
    target.high = intent.high;
    target.middle = intent.middle;
    target.low = intent.low;
    target.hasName = !intent.name.empty();
    target.name = intent.name;
    return target;
}

// The key under which a target's backups are saved. It has to be built from the same fields each
// time, or the copies of one program would be filed apart.
std::string keyOf(const Target& target) {
    return targetKey(target.designated, target.program, target.high, target.middle, target.low, target.namePointer());
}

// What is wrong with a download's arguments, "" when nothing.
std::string argumentProblem(const Zel2HostTransfer& t) {
    // The first problem found is the one reported. The form is checked before the rest because it
    // decides which flags, paths and values are allowed.
    if (t.form < ZH_FORM_FILE || t.form > ZH_FORM_GEN_SEQUENCE)
        return "form " + std::to_string(t.form) + " does not download";
    uint32_t flags = 0;
    if (t.form == ZH_FORM_SEQUENCE || t.form == ZH_FORM_GEN_SEQUENCE) flags = ZH_LONG_SEGMENTS | ZH_TIMED;
    if (t.form == ZH_FORM_SCRIPT) flags = ZH_TIMED;
    // Any bit left after masking out the allowed ones is refused: a script may carry ZH_TIMED, but
    // ZH_TIMED with ZH_LONG_SEGMENTS leaves the second bit over.
    if ((t.flags & ~flags) != 0) return "flags " + std::to_string(t.flags) + " do not apply to this form";
    if (t.form == ZH_FORM_SCRIPT) {
        if (t.pathCount == 0 || t.paths == nullptr) return "a script download needs its files (paths, pathCount)";
        for (uint32_t i = 0; i < t.pathCount; ++i)
            if (t.paths[i] == nullptr) return "file " + std::to_string(i + 1) + " of the script has no path";
    } else if (t.path == nullptr) {
        return "no local file (path)";
    }
    if (designatedForm(t.form) && t.name != nullptr && std::strlen(t.name) > kNameRoom)
        return "the name is longer than " + std::to_string(kNameRoom) + " bytes";
    // 0 and 1 both pass for every form, so a cleared transfer needs no start.
    if (!takesStart(t.form) && t.start > 1) return "only the part-program forms with a start position take one";
    if (!takesSecond(t.form) && t.second != 0) return "this form takes no second open value";
    return "";
}

// What download tracks for one target from backup to verdict. image points into the Images result,
// which must outlive the jobs and keep its targets in place. intentWritten is set only once the
// record is on disk, so the clean-up touches no record that was not written.
struct Job {
    Target target;
    const TargetImage* image = nullptr;
    Earlier earlier;
    Intent intent;
    bool intentWritten = false;
    Settled settled;
};

// Lets every exit set the holdings and the message in one statement. Stage, code and phase are
// left as they are, so they must be set before the call where they matter.
StatusCode finish(Session& session, StatusCode result, uint32_t holds, const std::string& message) {
    session.outcome.holds = holds;
    setText(session.outcome.message, message);
    return result;
}

// Settles one intent record by the rules of a failure, and removes it when that settled it.
Settled settleIntent(const Intent& intent, Session& session) {
    const Target target = targetOf(intent);
    Earlier earlier;
    if (intent.earlier == "backup") {
        // A backup that cannot be read leaves earlier at its default kind, neither a backup nor a
        // known absence; settle has to work without that knowledge.
        if (auto bytes = readWhole(intent.backupPath)) {
            earlier.kind = Earlier::Kind::Backup;
            earlier.bytes = std::move(*bytes);
            earlier.path = intent.backupPath;
        } else {
            session.log("the backup " + intent.backupPath + " cannot be read");
        }
    } else if (intent.earlier == "none") {
        earlier.kind = Earlier::Kind::None;
    }
    std::optional<Bytes> image;
    // The image may be absent, or unreadable; settle then gets a null pointer instead of an empty
    // image.
    if (!intent.imagePath.empty()) image = readWhole(intent.imagePath);
    session.log("settling a transfer left unfinished on link " + std::to_string(intent.link) + ": " + intent.what +
                " (" + intent.path + ")");
    Settled settled = settle(intent.link, target, earlier, image ? &*image : nullptr, session, target.program);
    // A record that must be kept stays on disk, so a later recover or download on the link finds
    // it again.
    if (!settled.keepIntent) removeIntent(intent);
    return settled;
}

// The worst of the targets' holdings stands for them all.
int weight(uint32_t holds) {
    // Ordered from best to worst, and the index is the weight. If one target is verified (0) and
    // another deleted (5), the call reports deleted. A new holds value needs a place here, as one
    // that is not listed weighs 0 like verified.
    static constexpr uint32_t kOrder[] = {
        ZH_HOLDS_VERIFIED,       ZH_HOLDS_UNVERIFIED, ZH_HOLDS_NOTHING_STORED,       ZH_HOLDS_UNCHANGED,
        ZH_HOLDS_RESTORED,       ZH_HOLDS_DELETED,    ZH_HOLDS_STORED_DESPITE_ERROR, ZH_HOLDS_PARTIAL_KEPT,
        ZH_HOLDS_STORED_DIFFERS, ZH_HOLDS_UNKNOWN};
    for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i)
        if (kOrder[i] == holds) return i;
    return 0;
}

std::string joined(const std::vector<Job>& jobs) {
    // A single target's message stands alone; several are joined with semicolons in the order of
    // the jobs.
    if (jobs.size() == 1) return jobs.front().settled.message;
    std::string text;
    for (const Job& job : jobs) text += (text.empty() ? "" : "; ") + job.settled.message;
    return text;
}

}  // namespace

Zel2HostTransfer takeTransfer(const Zel2HostTransfer* given) {
    // Starts from a cleared transfer of this build's size, so fields the caller's structure does
    // not reach read as 0.
    Zel2HostTransfer transfer;
    Zel2HostTransferInit(&transfer);
    if (given == nullptr || given->size <= sizeof(uint32_t)) return transfer;
    // Copies no more than either side has and starts behind the size field, which keeps its own
    // value. With a given size of 40 and a larger structure here, bytes 4 to 39 are copied.
    // Pointers are copied as they are, so the caller's strings and paths must last for the whole
    // call.
    const std::size_t take = std::min<std::size_t>(given->size, sizeof transfer);
    std::memcpy(reinterpret_cast<uint8_t*>(&transfer) + sizeof(uint32_t),
                reinterpret_cast<const uint8_t*>(given) + sizeof(uint32_t), take - sizeof(uint32_t));
    return transfer;
}

StatusCode download(LinkHandle link, const Zel2HostTransfer& t, Session& session) {
    Zel2HostOutcome& out = session.outcome;
    // Until sendDownload is reached, each return must leave this download unsent, as the messages
    // promise. Once intent records exist, an early return must also go through dropIntents.
    out.stage = ZH_STAGE_CHECK;
    if (const std::string problem = argumentProblem(t); !problem.empty())
        return finish(session, ZEL_ERR_ARGUMENT, ZH_HOLDS_NONE, problem + ": nothing was sent");

    // ---- The local files, read once each -------------------------------------
    const uint64_t limit = sourceLimit(t);
    std::vector<std::string> sources;
    if (t.form == ZH_FORM_SCRIPT)
        sources.assign(t.paths, t.paths + t.pathCount);
    else
        sources.push_back(t.path);
    // The images, the private copies and plan.bytes all come from these buffers, so a source file
    // that changes meanwhile cannot make the sent data and the verified data differ.
    std::vector<Bytes> files(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string why;
        if (!readSource(sources[i], limit, files[i], why)) {
            // The code is picked by how the reason text begins, so rewording "larger than" in
            // readSource would turn this into a plain local file error.
            const StatusCode code = why.rfind("larger than", 0) == 0 ? ZEL_ERR_TOO_MANY_SEGMENTS : ZEL_ERR_LOCAL_FILE;
            return finish(session, code, ZH_HOLDS_NONE, sources[i] + ": " + why + ": nothing was sent");
        }
    }
    const Images images = image(t, files);
    if (images.refusal != 0) return finish(session, images.refusal, ZH_HOLDS_NONE, images.why + ": nothing was sent");

    std::vector<Job> jobs(images.targets.size());
    Bytes allImages;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].image = &images.targets[i];
        jobs[i].target = targetOf(t, images.targets[i].program);
        // Joined in target order, the same order in which allRead is built below, so the two
        // hashes can be compared.
        allImages.insert(allImages.end(), images.targets[i].bytes.begin(), images.targets[i].bytes.end());
    }
    out.programs = static_cast<uint32_t>(jobs.size());
    setText(out.sentSha256, sha256Hex(allImages));

    // The library reads private copies, never the host's path.
    PrivateFolder folder;
    SendPlan plan;
    plan.link = link;
    plan.transfer = t;
    plan.target = jobs.front().target;
    // With several targets no single image describes what is sent, so the plan gets none.
    plan.image = jobs.size() == 1 ? jobs.front().image : nullptr;
    plan.bytes = &files.front();
    // 0 means the caller gave no number and stands for 10.
    plan.resends = t.resends != 0 ? t.resends : 10;
    // The sequence forms get no private copies and no paths; their data reaches the sender through
    // plan.bytes.
    if (t.form != ZH_FORM_SEQUENCE && t.form != ZH_FORM_GEN_SEQUENCE) {
        std::string why;
        if (!folder.make(why)) return finish(session, ZEL_ERR_LOCAL_FILE, ZH_HOLDS_NONE, why + ": nothing was sent");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string copy = folder.add("source-" + std::to_string(i + 1), files[i], why);
            if (copy.empty()) return finish(session, ZEL_ERR_LOCAL_FILE, ZH_HOLDS_NONE, why + ": nothing was sent");
            plan.paths.push_back(copy);
        }
    }

    // ---- Backup and intent -----------------------------------------------------
    const bool unreadable = takesSecond(t.form) && t.second != 0;
    std::string state;
    if (!unreadable) {
        std::string why;
        state = stateFolder(session.options.stateDir, why);
        if (state.empty()) return finish(session, ZH_ERR_STATE, ZH_HOLDS_NONE, why + ": nothing was sent");
        std::vector<std::string> problems;
        // Older unfinished transfers on this link come first, so that the backup below reads what
        // their settling left and not a cut-off copy. The result is not used: a record that stays
        // does not block this download.
        for (const Intent& left : listIntents(state, link, false, problems)) (void)settleIntent(left, session);
        for (const std::string& problem : problems) session.log(problem);
    } else {
        session.log("the second open value " + std::to_string(t.second) +
                    " names a file no upload can read: no backup, no verification, no settling");
    }
    // Without a backup the jobs keep the default kind, which the intent records as "unknown".
    if (!unreadable && !session.flag(ZH_NO_BACKUP)) {
        for (Job& job : jobs) {
            const std::string what = job.target.describe();
            ReadBack read = readBack(link, job.target, session, ZH_STAGE_BACKUP, 1, 0, job.target.program);
            if (read.found == Found::Stopped) {
                out.stopped = 1;
                return finish(session, ZH_ERR_STOPPED, ZH_HOLDS_UNCHANGED,
                              "stopped while reading the earlier " + what + ": nothing was sent");
            }
            // Going on without the earlier content would leave nothing to restore after a failure,
            // so the download is refused. The caller can still choose to send by turning the
            // backup off.
            if (read.found == Found::Failed) {
                out.code = read.code;
                out.phase = phaseOf(read.code);
                return finish(session, ZH_ERR_EARLIER_UNKNOWN, ZH_HOLDS_UNCHANGED,
                              "the earlier " + what + " could not be read (" + statusText(read.code) +
                                  "), so a failure could not be settled: nothing was sent (turn the backup off to "
                                  "send anyway)");
            }
            if (read.found == Found::Absent) {
                // Knowing that nothing was there differs from not knowing: the intent records
                // "none", and a later settling relies on it.
                job.earlier.kind = Earlier::Kind::None;
                session.log("no earlier " + what);
                continue;
            }
            std::string why;
            // The copy must be on disk before the bytes are moved into the job, and before
            // anything is sent.
            job.earlier.path = saveBackup(state, link, keyOf(job.target), read.bytes, session.options.keepBackups, why);
            if (job.earlier.path.empty())
                return finish(session, ZH_ERR_STATE, ZH_HOLDS_UNCHANGED,
                              "the backup of " + what + " cannot be kept: " + why + ": nothing was sent");
            job.earlier.kind = Earlier::Kind::Backup;
            job.earlier.bytes = std::move(read.bytes);
            session.log("backup taken: " + job.earlier.path);
        }
        // The outcome has room for one path, so with several targets only the first one's is
        // given; the log names each.
        setText(out.backupPath, jobs.front().earlier.path);
    }
    auto dropIntents = [&jobs] {
        for (Job& job : jobs)
            if (job.intentWritten && !job.settled.keepIntent) {
                removeIntent(job.intent);
                job.intentWritten = false;
            }
    };
    if (!unreadable) {
        const std::string what = "download of " + sources.front() + (sources.size() > 1 ? " and more" : "") + ", " +
                                 std::to_string(files.front().size()) + " bytes";
        // Every target gets its record before the first byte is sent, so a process that dies
        // during the transfer leaves enough for a recover.
        for (Job& job : jobs) {
            Intent& intent = job.intent;
            intent.link = link;
            intent.designated = job.target.designated;
            intent.program = job.target.program;
            intent.high = job.target.high;
            intent.middle = job.target.middle;
            intent.low = job.target.low;
            intent.name = job.target.name;
            // settleIntent tells these words apart by comparing text, so they must stay the same
            // in both places.
            intent.earlier = job.earlier.kind == Earlier::Kind::Backup ? "backup"
                             : job.earlier.kind == Earlier::Kind::None ? "none"
                                                                       : "unknown";
            intent.backupPath = job.earlier.path;
            intent.what = what;
            std::string why;
            if (!writeIntent(state, intent, job.image->bytes, why)) {
                // If the third record fails, the first two are removed again; nothing was sent, so
                // they would describe a transfer that never began.
                dropIntents();
                return finish(session, ZH_ERR_STATE, ZH_HOLDS_UNCHANGED,
                              "the intent record cannot be written: " + why + ": nothing was sent");
            }
            job.intentWritten = true;
            session.log("intent recorded: " + intent.path);
        }
    }
    // The last point at which a stop costs nothing. Any level from 1 up counts here; level 2 gains
    // its own meaning once the transfer has failed.
    if (session.cancelLevel() >= 1) {
        dropIntents();
        out.stopped = 1;
        return finish(session, ZH_ERR_STOPPED, ZH_HOLDS_UNCHANGED, "stopped before anything was sent");
    }

    // ---- The transfer ------------------------------------------------------------
    const Sent sent = sendDownload(plan, session);
    out.code = sent.code;
    // The sender's own phase takes precedence; only when it is 0 is the phase derived from the
    // code.
    out.phase = sent.phase != 0 ? sent.phase : phaseOf(sent.code);
    out.segments = static_cast<uint32_t>(sent.segments);
    out.bytes = static_cast<uint32_t>(sent.bytes);
    out.resends = sent.resends;
    out.stopped = sent.stopped ? 1 : 0;
    // A whole-file call cannot be stopped part way: a stop asked for during it leaves its outcome as it is.
    const bool failed = sent.code != 0 || sent.stopped;
    if (!failed && session.cancelLevel() >= 1) session.log("the download had finished before it could be stopped");
    // A stop is named as such, then the sender's own detail is preferred to the general text for
    // the code.
    const std::string failure =
        sent.stopped ? std::string("the download was stopped")
                     : (sent.detail.empty() ? "the download failed: " + statusText(sent.code) : sent.detail);

    // Has to leave before the verification and settling, as no backup was taken and no intent was
    // written on this path.
    if (unreadable) {
        session.outcome.stage = ZH_STAGE_DONE;
        if (!failed)
            return finish(session, 0, ZH_HOLDS_UNVERIFIED, "sent; with the second open value it cannot be verified");
        return finish(session, sent.stopped ? ZH_ERR_STOPPED : sent.code, ZH_HOLDS_UNKNOWN,
                      failure + "; with the second open value what the controller holds cannot be read back");
    }

    if (failed && session.cancelLevel() >= 2) {
        // Asked to skip the settling: say what may be left, and where the backup and the intent are.
        std::string message = failure + "; not settled, as asked";
        for (Job& job : jobs) {
            // This path returns without dropIntents, so the records stay on disk for a recover.
            job.settled.keepIntent = true;
            message += ": " + job.target.describe() + " may hold a cut-off copy";
            if (job.earlier.kind == Earlier::Kind::Backup)
                message += "; its backup is " + job.earlier.path +
                           " (restore it with: " + job.target.restoreCommand(link, job.earlier.path) + ")";
            message += "; the intent record " + job.intent.path + " lets a recover settle it";
        }
        setText(out.intentPath, jobs.front().intent.path);
        out.stage = ZH_STAGE_SETTLE;
        return finish(session, ZH_ERR_STOPPED, ZH_HOLDS_UNKNOWN, message);
    }

    // ---- Verification or settling -----------------------------------------------------
    for (Job& job : jobs) {
        if (!failed) {
            if (session.flag(ZH_NO_VERIFY)) {
                job.settled.holds = ZH_HOLDS_UNVERIFIED;
                job.settled.message = job.target.describe() + " was sent; not verified, as asked";
            } else {
                // Verification works on the image made from the files, not on the source file,
                // which may have changed since.
                job.settled = verify(link, job.target, job.earlier, job.image->bytes, session, job.target.program);
            }
        } else {
            job.settled = settle(link, job.target, job.earlier, &job.image->bytes, session, job.target.program);
        }
    }
    // Runs only after every target has its verdict, so a process that dies between two targets
    // still leaves all the records.
    dropIntents();

    // ---- The outcome -------------------------------------------------------------------
    uint32_t holds = ZH_HOLDS_VERIFIED;
    StatusCode settleCode = 0;
    bool differs = false;
    bool stoppedLater = false;
    bool readAll = true;
    uint64_t readSize = 0;
    Bytes allRead;
    for (const Job& job : jobs) {
        if (weight(job.settled.holds) > weight(holds)) holds = job.settled.holds;
        // The first code that is not 0 is kept; later ones show only in their messages.
        if (settleCode == 0) settleCode = job.settled.code;
        differs = differs || job.settled.differs;
        stoppedLater = stoppedLater || job.settled.stopped;
        readAll = readAll && job.settled.readKnown;
        readSize += job.settled.read.size();
        allRead.insert(allRead.end(), job.settled.read.begin(), job.settled.read.end());
        // An empty field marks that no earlier target has filled it, so the first difference and
        // the first kept record win.
        if (out.difference[0] == 0 && !job.settled.difference.empty()) setText(out.difference, job.settled.difference);
        if (job.settled.keepIntent && out.intentPath[0] == 0) setText(out.intentPath, job.intent.path);
    }
    // One target that could not be read leaves size and hash unset, since a hash over the rest
    // would match no complete download.
    if (readAll) {
        out.readBackKnown = 1;
        out.readBackSize = static_cast<uint32_t>(readSize);
        setText(out.readSha256, sha256Hex(allRead));
    }
    // When the sender could not count its bytes, the size read back stands in, but only for a
    // single target that was stored despite the error.
    if (!sent.counted && readAll && jobs.size() == 1 && holds == ZH_HOLDS_STORED_DESPITE_ERROR) {
        out.bytes = static_cast<uint32_t>(readSize);
    }
    out.stage = ZH_STAGE_DONE;
    std::string message = joined(jobs);
    if (stoppedLater) out.stopped = 1;
    if (!failed) {
        // A proven difference outranks a later stop, and both outrank a verification that could
        // not be done.
        if (differs) return finish(session, ZH_ERR_DIFFERS, holds, message);
        if (stoppedLater) return finish(session, ZH_ERR_STOPPED, holds, message);
        // A read that failed during verification is reported by its own code, although the send
        // succeeded.
        if (holds == ZH_HOLDS_UNVERIFIED && settleCode != 0) {
            out.code = settleCode;
            out.phase = phaseOf(settleCode);
            return finish(session, settleCode, holds, message);
        }
        return finish(session, 0, holds, message);
    }
    message = failure + "; " + message;
    // A stop is reported first, then an unsettled controller; the transfer's own code is returned
    // only when the holdings are known.
    if (sent.stopped || stoppedLater) return finish(session, ZH_ERR_STOPPED, holds, message);
    if (holds == ZH_HOLDS_UNKNOWN) return finish(session, ZH_ERR_NOT_SETTLED, holds, message);
    return finish(session, sent.code, holds, message);
}

StatusCode recover(LinkHandle link, Session& session) {
    Zel2HostOutcome& out = session.outcome;
    std::string why;
    const std::string state = stateFolder(session.options.stateDir, why);
    if (state.empty()) return finish(session, ZH_ERR_STATE, ZH_HOLDS_NONE, why);
    std::vector<std::string> problems;
    // With ZH_ALL_LINKS the records of every link are listed, and each is settled on the link it
    // names.
    const std::vector<Intent> intents = listIntents(state, link, link == ZH_ALL_LINKS, problems);
    for (const std::string& problem : problems) session.log(problem);
    if (intents.empty()) {
        out.stage = ZH_STAGE_DONE;
        return finish(session, 0, ZH_HOLDS_NONE, "no transfer was left unfinished");
    }
    StatusCode first = 0;
    for (const Intent& intent : intents) {
        Settled settled = settleIntent(intent, session);
        // The outcome is cleared for each record, so no path or hash of the previous one shows
        // through. After the loop it describes the last record, while first still reports that an
        // earlier one stayed unsettled.
        out = Zel2HostOutcome{};
        out.size = sizeof out;
        out.programs = 1;
        out.code = settled.code;
        out.phase = phaseOf(settled.code);
        setText(out.backupPath, intent.backupPath);
        if (settled.keepIntent) setText(out.intentPath, intent.path);
        if (settled.readKnown) {
            out.readBackKnown = 1;
            out.readBackSize = static_cast<uint32_t>(settled.read.size());
            setText(out.readSha256, sha256Hex(settled.read));
        }
        setText(out.difference, settled.difference);
        out.holds = settled.holds;
        setText(out.message, intent.what + ": " + settled.message);
        if (settled.holds == ZH_HOLDS_UNKNOWN && first == 0) first = ZH_ERR_NOT_SETTLED;
    }
    out.stage = ZH_STAGE_DONE;
    return first;
}

}  // namespace zel2host
