#include "safe_transfer.hpp"

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "header_guard.hpp"
#include "transfers/line_feed_rule.hpp"
#include "local_files.hpp"
#include "progress.hpp"

namespace zel2cli {
namespace {

const char* stageName(uint32_t stage) {
    static constexpr const char* kNames[] = {"check", "backup", "send", "verify", "settle", "done"};
    return stage < std::size(kNames) ? kNames[stage] : "unknown";
}

// data.remote as it read before the outcome tokens, kept for one release.
const char* remoteOf(uint32_t holds) {
    switch (holds) {
        case ZH_HOLDS_VERIFIED:
        case ZH_HOLDS_UNVERIFIED:
        case ZH_HOLDS_STORED_DESPITE_ERROR: return "complete";
        case ZH_HOLDS_DELETED: return "partial deleted";
        case ZH_HOLDS_PARTIAL_KEPT: return "partial kept";
        default: return "unknown";
    }
}

// One transfer runs at a time, and a signal handler may look at these after
// it ended, so they live as long as the process.
Zel2HostCancelToken cancelToken;

// What a second signal says about what the transfer may leave, built as the
// layer's log names the backup and the intent record. It is written into one
// of two buffers while the handler may read the other, then published.
class LeftBehind {
public:
    // For a download, what it may leave on subject; for an upload, that file is left as it was.
    void start(const std::string& subject, bool download, const std::string& file) {
        subject_ = subject;
        download_ = download;
        file_ = file;
        backup_.clear();
        intent_.clear();
        part_.clear();
        folder_.clear();
        noEarlier_ = false;
        publish();
    }
    void stop() {
        interrupt::setLeft(nullptr);
        interrupt::removeOnQuit(nullptr, nullptr);
    }
    // A line of the layer's log: takes the paths it names as it makes them.
    // False for a line that only names the upload's part file or the intent
    // record, which people need not see.
    bool learn(const std::string& line) {
        if (const std::string part = after(line, kPartLine); !part.empty()) {
            // Removed by a signal that quits at once; the layer removes it on every other exit.
            interrupt::removeOnQuit(nullptr, nullptr);
            part_ = part;
            const std::size_t slash = part_.find_last_of("/\\");
            folder_ = slash == std::string::npos ? std::string() : part_.substr(0, slash);
            interrupt::removeOnQuit(part_.c_str(), folder_.empty() ? nullptr : folder_.c_str());
            return false;
        }
        if (!download_) return true;
        if (line.rfind(kNoEarlierLine, 0) == 0) noEarlier_ = true;
        if (const std::string backup = after(line, kBackupLine); !backup.empty()) {
            backup_ = backup;
            publish();
            return true;
        }
        // The intent record matters only when a transfer is cut short, which
        // the published text then names.
        if (const std::string intent = after(line, kIntentLine); !intent.empty()) {
            intent_ = intent;
            publish();
            return false;
        }
        return true;
    }

private:
    // What follows head in line, when line begins with it.
    static std::string after(const std::string& line, const char* head) {
        return line.rfind(head, 0) == 0 ? line.substr(std::strlen(head)) : std::string();
    }
    void publish() {
        std::string text;
        if (!download_) {
            text = "zel2: " + (file_ == "-" ? std::string("standard output got nothing") : shown(file_) + " is left as it was");
        } else if (intent_.empty()) {
            text = "zel2: nothing has been sent to " + subject_ + " yet";
            if (!backup_.empty()) text += "; its earlier copy is backed up in " + shown(backup_);
        } else {
            text = "zel2: " + subject_ + " may be cut off, the earlier one or the new one; ";
            text += !backup_.empty() ? "the earlier copy is backed up in " + shown(backup_)
                                     : noEarlier_ ? std::string("there was no earlier one") : "no backup was taken";
            text += "; the intent record " + shown(intent_) + " lets zel2 recover settle it";
        }
        text += "\n";
        char* buffer = buffers_[next_];
        std::snprintf(buffer, kRoom, "%s", text.c_str());
        interrupt::setLeft(buffer);
        next_ ^= 1;
    }
    // The layer's lines that name what it makes.
    static constexpr const char* kPartLine = "receiving into the part file ";
    static constexpr const char* kBackupLine = "backup taken: ";
    static constexpr const char* kIntentLine = "intent recorded: ";
    static constexpr const char* kNoEarlierLine = "no earlier ";
    static constexpr std::size_t kRoom = 3 * ZH_TEXT_ROOM + 256;
    char buffers_[2][kRoom] = {};
    int next_ = 0;
    std::string subject_;
    std::string backup_;
    std::string intent_;
    std::string part_;
    std::string folder_;
    std::string file_;
    bool download_ = false;
    bool noEarlier_ = false;
};
LeftBehind leftBehind;

// The layer's progress as the tool's bar, one per stage that moves bytes
// (the send of a whole-file form as a ticker), and its log as notes or, in
// JSON mode, warnings.
class Session {
public:
    Session(Context& c, const TransferCommand& command, Outcome& outcome, bool download)
        : c_(c), command_(command), outcome_(outcome), download_(download) {}
    ~Session() { end(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void progress(const Zel2HostProgress& p) {
        if (p.stage != stage_) {
            // Settling follows only a failed or stopped send: that stage leaves no summary.
            end(p.stage == ZH_STAGE_SETTLE);
            stage_ = p.stage;
            if (stage_ == ZH_STAGE_SEND && command_.motion == Motion::Whole) {
                const std::string file = command_.file;
                const bool download = download_;
                ticker_ = std::make_unique<Ticker>(c_, command_.what, [file, download] {
                    return download ? byteText(fileSize(file)) : std::string("receiving");
                });
            }
        }
        if (ticker_ != nullptr || stage_ == ZH_STAGE_CHECK || stage_ >= ZH_STAGE_DONE) return;
        // A stage that moved nothing (no earlier program to back up) leaves no line.
        if (bar_ == nullptr && p.segments == 0 && p.bytes == 0) return;
        if (bar_ == nullptr) {
            const uint64_t total = p.totalBytes != 0 ? p.totalBytes : stage_ == ZH_STAGE_SEND ? command_.total : 0;
            const std::string label = stage_ == ZH_STAGE_SEND ? command_.what : command_.what + " " + stageName(stage_);
            bar_ = std::make_unique<ProgressBar>(c_, label, total);
        }
        bar_->update(p.bytes, p.segments);
    }

    void log(const char* text) {
        const std::string line = text != nullptr ? text : "";
        if (!leftBehind.learn(line) && !c_.verbose) return;
        if (c_.json) {
            outcome_.warnings.push_back(line);
            return;
        }
        if (bar_ != nullptr) bar_->clear();
        note(c_, "zel2: %s\n", shownLine(line).c_str());
    }

    // A line of the layer's log as a message shows it. The layer names the
    // user's files as they are: each is shown quoted and escaped where it
    // needs to be, and anything else a terminal would act on is escaped.
    std::string shownLine(std::string line) const {
        std::vector<std::string> files{command_.file};
        if (command_.data.contains("files"))
            for (const Json& file : command_.data["files"])
                if (file.is_string()) files.push_back(file.get<std::string>());
        std::string out;
        std::size_t at = 0;
        while (at < line.size()) {
            std::size_t best = std::string::npos;
            const std::string* found = nullptr;
            for (const std::string& file : files) {
                if (file.empty() || file == "-") continue;
                const std::size_t where = line.find(file, at);
                if (where < best || (where == best && found != nullptr && file.size() > found->size())) {
                    best = where;
                    found = &file;
                }
            }
            if (found == nullptr) break;
            out += printable(line.substr(at, best - at)) + shown(*found);
            at = best + found->size();
        }
        return out + printable(line.substr(at));
    }

    // The last figures of the stage being shown, from the outcome, which counts the last segment too.
    void last(uint32_t bytes, uint32_t segments) {
        if (bar_ != nullptr && stage_ == ZH_STAGE_SEND) bar_->update(bytes, segments);
    }

    // Ends the stage being shown; a failed transfer's last stage leaves no summary.
    void end(bool failed = false) {
        if (bar_ != nullptr) bar_->done(failed);
        bar_.reset();
        if (ticker_ != nullptr) ticker_->stop(failed);
        ticker_.reset();
    }

private:
    Context& c_;
    const TransferCommand& command_;
    Outcome& outcome_;
    bool download_;
    uint32_t stage_ = ZH_STAGE_CHECK;
    std::unique_ptr<ProgressBar> bar_;
    std::unique_ptr<Ticker> ticker_;
};

// The callbacks: nothing may be thrown back into the layer.
void ZEL_CALL onProgress(void* user, const Zel2HostProgress* progress) {
    try {
        if (progress != nullptr) static_cast<Session*>(user)->progress(*progress);
    } catch (...) {
    }
}

void ZEL_CALL onLog(void* user, const char* line) {
    try {
        static_cast<Session*>(user)->log(line);
    } catch (...) {
    }
}

// The layer's options for a transfer of this session.
Zel2HostOptions optionsFor(Session& session, const Safety& safety) {
    Zel2HostOptions options{};
    host().Zel2HostOptionsInit(&options);
    if (safety.noBackup) options.flags |= ZH_NO_BACKUP;
    if (safety.noVerify) options.flags |= ZH_NO_VERIFY;
    if (safety.restoreOnMismatch) options.flags |= ZH_RESTORE_ON_MISMATCH;
    if (safety.keepPartial) options.flags |= ZH_KEEP_PARTIAL;
    options.progress = onProgress;
    options.log = onLog;
    options.user = &session;
    options.cancel = &cancelToken;
    return options;
}

// What the first signal says.
void stopMessage(Motion motion, bool download) {
    if (!download) {
        interrupt::setMessage(motion == Motion::Stepwise
                                  ? "\nzel2: stopping after the current segment (Ctrl-C again quits at once)\n"
                                  : "\nzel2: a whole-file call cannot stop part way; it ends when the library "
                                    "returns (Ctrl-C again quits at once)\n");
        return;
    }
    interrupt::setMessage(motion == Motion::Stepwise
                              ? "\nzel2: stopping after the current segment, then settling what the controller "
                                "holds (Ctrl-C again stops without settling)\n"
                              : "\nzel2: a whole-file call cannot stop part way; it ends when the library returns, "
                                "and what the controller holds is then settled (Ctrl-C again quits at once)\n");
}

std::string text(const char* field, std::size_t room) { return std::string(field, strnlen(field, room)); }

// The outcome record's fields in the command's data; downloads add what the controller holds.
void putOutcome(Json& data, const Zel2HostOutcome& o, bool download) {
    data["bytes"] = 0;
    if (o.segments > 0) data["segments"] = o.segments;
    data["stage"] = stageName(o.stage);
    const std::string token = text(o.holdsToken, sizeof o.holdsToken);
    if (download && !token.empty()) {
        data["controller_holds"] = token;
        data["remote"] = remoteOf(o.holds);
    }
    if (download) data["accepted_bytes"] = o.bytes;
    if (o.readBackKnown != 0) data["read_back_bytes"] = o.readBackSize;
    if (const std::string sent = text(o.sentSha256, sizeof o.sentSha256); !sent.empty()) data["sha256_sent"] = sent;
    if (const std::string read = text(o.readSha256, sizeof o.readSha256); !read.empty()) data["sha256_read"] = read;
    if (const std::string backup = text(o.backupPath, sizeof o.backupPath); !backup.empty()) putText(data, "backup", backup);
    if (const std::string intent = text(o.intentPath, sizeof o.intentPath); !intent.empty()) putText(data, "intent", intent);
    if (const std::string difference = text(o.difference, sizeof o.difference); !difference.empty())
        putText(data, "difference", difference);
    if (o.programs > 1) data["programs_settled"] = o.programs;
}

// The phase of the step that failed, when the code does not carry it; for a
// transport failure, whose code cannot say, the step's phase as the layer
// reports it, or the transfer's direction for the phases it may be.
void putPhase(Outcome& outcome, const Zel2HostOutcome& o, bool download) {
    outcome.direction = o.stage == ZH_STAGE_SEND ? (download ? Direction::Download : Direction::Upload)
                        : download              ? Direction::Any
                                                : Direction::Upload;
    outcome.stepCode = static_cast<StatusCode>(o.code);
    outcome.stepPhase = o.phase;
    if (!phaseName(outcome.code).empty() || o.phase == 0) return;
    const std::string phase = phaseName(static_cast<StatusCode>(o.phase << 8));
    if (!phase.empty()) outcome.phase = phase;
}

// The header rule's guard (header_guard.hpp): refused before anything is sent
// when segment 1 would leave out more than a "%" header line. A file that is
// not a regular one cannot be looked at without taking its bytes from the
// layer's one read, so it is refused unless --force.
bool guarded(Context& c, const TransferCommand& command) {
    if (!command.headerGuard || command.force) return true;
    if (!regularFile(command.file)) {
        if (!whyUnreadable(command.file).empty()) return true;  // the layer says what is wrong with it
        finishRefused(c, command.what,
                      command.file + " is not a regular file: segment 1's header rule cannot be checked without "
                                     "reading it twice (--force sends anyway)");
        return false;
    }
    const HeaderCut cut = headerCut(command.file, command.guardStart, command.guardChunk);
    if (!cut.problem.empty() || cut.proper) return true;
    finishRefused(c, command.what, headerRefusal(command.file, cut));
    return false;
}

// Whether the export added a line feed to the file's last chunk of 122 bytes, as the rule of
// DownLoadFile and DownLoadFileAsyn does when it lacks one.
bool lineFeedAdded(const std::string& file) {
    if (!regularFile(file)) return false;
    const uint64_t size = fileSize(file);
    const std::size_t last = static_cast<std::size_t>(size % 122);
    std::vector<uint8_t> chunk(last);
    LocalFile source(file, "rb");
    if (source.get() == nullptr) return false;
    if (last > 0 && (std::fseek(source.get(), static_cast<long>(size - last), SEEK_SET) != 0 ||
                     std::fread(chunk.data(), 1, last, source.get()) != last))
        return false;
    return zel::addsLineFeed(chunk.data(), last);
}

// A local-file refusal before the first request, in the words the tool finds for the path.
std::string localDetail(const Zel2HostOutcome& o, const std::string& file, bool download) {
    const std::string message = text(o.message, sizeof o.message);
    if (o.result != ZEL_ERR_LOCAL_FILE || o.stage != ZH_STAGE_CHECK || file == "-") return message;
    const std::string why = download ? whyUnreadable(file) : whyUnwritable(file);
    return why.empty() ? message : why;
}

}  // namespace

void addSafetyOptions(CLI::App* sub, Safety& safety) {
    sub->add_flag("--no-backup", safety.noBackup,
                  "do not read the controller's earlier copy first (a failure can then seldom be settled)");
    sub->add_flag("--no-verify", safety.noVerify, "do not read the program back after a successful download");
    sub->add_flag("--restore-on-mismatch", safety.restoreOnMismatch,
                  "put the earlier copy back when a download succeeded but reads back otherwise");
    sub->add_flag("--keep-partial", safety.keepPartial,
                  "after a failed or stopped download, keep a cut-off copy the controller holds instead of "
                  "restoring the earlier one or deleting it");
}

std::string programName(uint32_t program) { return "program " + std::to_string(program); }

std::string fileName(const Designation& designation) { return "file " + designation.text(); }

void designate(Zel2HostTransfer& transfer, const Designation& designation) {
    transfer.high = designation.high;
    transfer.middle = designation.middle;
    transfer.low = designation.low;
    transfer.name = designation.namePointer();
}

void runDownload(Context& c, const TransferCommand& command, Zel2HostTransfer transfer, const Safety& safety) {
    if (!guarded(c, command)) return;
    Outcome outcome{command.what};
    outcome.transfer = true;
    Zel2HostOutcome result{};
    result.size = sizeof result;
    {
        Session session(c, command, outcome, true);
        const Zel2HostOptions options = optionsFor(session, safety);
        stopMessage(command.motion, true);
        __atomic_store_n(&cancelToken.level, 0, __ATOMIC_SEQ_CST);
        leftBehind.start(command.subject, true, command.file);
        interrupt::watch(&cancelToken, host().Zel2HostCancel, command.motion == Motion::Stepwise);
        std::fflush(stderr);
        outcome.code = host().Zel2HostDownload(c.link, &transfer, &options, &result);
        interrupt::watch(nullptr, nullptr, false);
        leftBehind.stop();
        session.end(outcome.code != ZEL_OK || result.stopped != 0);
    }
    const bool holdsNew = result.holds == ZH_HOLDS_VERIFIED || result.holds == ZH_HOLDS_UNVERIFIED;
    // A read-back that differs is no success, whatever the call returned.
    if (outcome.code == ZEL_OK && !holdsNew) outcome.code = ZH_ERR_DIFFERS;
    outcome.interrupted = result.stopped != 0;
    outcome.data = command.data;
    putText(outcome.data, "export", command.exportName);
    putOutcome(outcome.data, result, true);
    if (command.countsResends) outcome.data["resends"] = result.resends;
    if (outcome.code == ZEL_OK && !outcome.interrupted)
        outcome.data["bytes"] = result.readBackKnown != 0 ? result.readBackSize : result.bytes;
    putPhase(outcome, result, true);
    if (outcome.code != ZEL_OK) {
        outcome.detail = localDetail(result, command.file, true);
    } else if (interrupt::requested()) {
        outcome.warnings.push_back("the download had finished before it could be stopped: " + command.subject +
                                   " is complete");
    }
    if (outcome.code == ZEL_OK && command.addsLineFeed && lineFeedAdded(command.file)) {
        if (c.json) outcome.data["line_feed_added"] = true;
        else note(c, "zel2: %s does not end in a line feed: %s holds it with one added\n", shown(command.file).c_str(),
                  command.subject.c_str());
    }
    if (const std::string difference = text(result.difference, sizeof result.difference);
        !difference.empty() && result.holds == ZH_HOLDS_STORED_DIFFERS)
        outcome.warnings.push_back(difference);
    finish(c, outcome);
}

void runUpload(Context& c, const TransferCommand& command, Zel2HostTransfer transfer) {
    Outcome outcome{command.what};
    outcome.transfer = true;
    outcome.toStandardError = command.file == "-";
    Zel2HostOutcome result{};
    result.size = sizeof result;
    {
        Session session(c, command, outcome, false);
        const Zel2HostOptions options = optionsFor(session, Safety{});
        stopMessage(command.motion, false);
        __atomic_store_n(&cancelToken.level, 0, __ATOMIC_SEQ_CST);
        leftBehind.start(command.subject, false, command.file);
        // An upload has nothing to settle: a second signal quits, taking the part with it.
        interrupt::watch(&cancelToken, host().Zel2HostCancel, false);
        flushStandardOutput();
        std::fflush(stderr);
        outcome.code = host().Zel2HostUpload(c.link, &transfer, &options, &result);
        interrupt::watch(nullptr, nullptr, false);
        leftBehind.stop();
        if (outcome.code == ZEL_OK) session.last(result.bytes, result.segments);
        session.end(outcome.code != ZEL_OK || result.stopped != 0);
    }
    outcome.interrupted = result.stopped != 0;
    outcome.data = command.data;
    putText(outcome.data, "export", command.exportName);
    putOutcome(outcome.data, result, false);
    outcome.data["bytes"] = result.bytes;
    putPhase(outcome, result, false);
    if (outcome.code != ZEL_OK) outcome.detail = localDetail(result, command.file, false);
    else if (interrupt::requested() && command.motion == Motion::Whole)
        outcome.warnings.push_back("the upload had finished before it could be stopped: " +
                                   (command.file == "-" ? std::string("the program") : command.file) + " is complete");
    finish(c, outcome);
}

void addRecoverCommand(CLI::App& app, Context& c) {
    CLI::App* recover = app.add_subcommand(
        "recover", "settle what a transfer cut off by a crash or a power cut left on the controller");
    recover->group("Transfers");
    details(recover,
            "A download writes an intent record beside the backup of the controller's earlier copy before its "
            "first request, and removes it once it is settled. A process that ended mid-transfer (kill -9, a "
            "power cut) leaves it behind; the next download on that link settles it, and so does recover: it "
            "reads the program back, compares it with the backup and with what was being sent, and restores or "
            "deletes only on that evidence. Without --link it settles the records of every link, each over its "
            "own link.\n"
            "Example: zel2 --sim recover --link 3");
    recover->callback([&c, &app] {
        Outcome outcome{"recover"};
        outcome.transfer = true;
        TransferCommand command;
        command.what = "recover";
        Zel2HostOutcome result{};
        result.size = sizeof result;
        const bool one = app.get_option("--link")->count() > 0;
        {
            Session session(c, command, outcome, true);
            const Zel2HostOptions options = optionsFor(session, Safety{});
            __atomic_store_n(&cancelToken.level, 0, __ATOMIC_SEQ_CST);
            interrupt::watch(&cancelToken, host().Zel2HostCancel, true);
            outcome.code = host().Zel2HostRecover(one ? c.link : ZH_ALL_LINKS, &options, &result);
            interrupt::watch(nullptr, nullptr, false);
        }
        outcome.interrupted = result.stopped != 0;
        outcome.data = Json::object();
        if (result.stage != ZH_STAGE_CHECK || result.holds != ZH_HOLDS_NONE) putOutcome(outcome.data, result, true);
        outcome.data.erase("bytes");
        outcome.data.erase("accepted_bytes");
        if (const std::string message = text(result.message, sizeof result.message); !message.empty()) {
            if (outcome.code != ZEL_OK) outcome.detail = message;
            else if (c.json) outcome.data["message"] = message;
            else note(c, "zel2: %s\n", message.c_str());
        }
        finish(c, outcome);
    });
}

}  // namespace zel2cli
