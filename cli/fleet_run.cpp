/*
 * Runs one piece of work on many machines at once, each on its own thread, and sums them up in one
 * status and one exit code. The main thread starts the threads, watches deadlines and signals,
 * asks questions and draws the table. A machine's thread calls its controller and reports through
 * its MachineRun, whose mutex guards the view, the lines and the question. The record, exit code
 * and programs have no lock: the main thread reads them only after the finished flag and a join. A
 * machine past its deadline is never joined, and the process then ends without waiting for it.
 */
#include "fleet_run.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "progress.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zel2cli::fleet {

// The rank decides, not the number: codes from 128 up outweigh everything, and a code not listed
// counts like kCallFailed. On equal rank a stays, so the earlier machine's code is kept.
int worse(int a, int b) {
    const auto rank = [](int code) {
        if (code >= 128) return 6;
        switch (code) {
            case kNoTransport: return 5;
            case kUsage: return 4;
            case kCallFailed: return 3;
            case kDiffers: return 2;
            case kSuccess: return 0;
            default: return 3;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

Zel2HostCancelToken& fleetCancel() {
    // A signal handler may look at it after the run ended: it lives as long as the process.
    static Zel2HostCancelToken token;
    return token;
}

// ---- One machine's run -------------------------------------------------------------------

void MachineRun::state(const std::string& text) {
    // The machine's thread and the main thread both write here while the main thread draws, so the
    // setters and view() all take the same mutex.
    const std::lock_guard lock(mutex_);
    view_.state = text;
}

void MachineRun::counts(unsigned done, unsigned total) {
    // Both numbers change under one lock, so the table cannot show a new done beside an old total.
    const std::lock_guard lock(mutex_);
    view_.done = done;
    view_.total = total;
}

void MachineRun::current(const std::string& text) {
    const std::lock_guard lock(mutex_);
    view_.current = text;
}

void MachineRun::addBytes(uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    view_.bytes += bytes;
}

void MachineRun::generation(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex_);
    view_.generation = textOf(path);
}

void MachineRun::inFlight(const std::string& backup, const std::string& intent) {
    // The two are set together so that a backup is never shown with the intent record of another
    // transfer. Empty texts mean that nothing is in flight.
    const std::lock_guard lock(mutex_);
    view_.backup = backup;
    view_.intent = intent;
}

MachineRun::View MachineRun::view() const {
    // Hands out a copy, so the main thread can format and draw without holding up the machine.
    const std::lock_guard lock(mutex_);
    return view_;
}

void MachineRun::line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(text);
}

std::vector<std::string> MachineRun::takeLines() {
    const std::lock_guard lock(mutex_);
    // Takes and empties the list in one step under the lock, so each line is handed over once,
    // even while the machine adds more.
    return std::exchange(lines_, {});
}

// Called on the machine's thread, which stays blocked until the main thread calls answer(). The
// old answer is cleared together with setting the question, so an earlier yes cannot count for a
// new one. The wait releases the mutex, and its condition covers false wake-ups.
bool MachineRun::confirm(const std::string& question) {
    std::unique_lock lock(mutex_);
    question_ = question;
    answer_.reset();
    answered_.wait(lock, [this] { return answer_.has_value(); });
    question_.clear();
    return *answer_;
}

std::string MachineRun::question() const {
    const std::lock_guard lock(mutex_);
    // Between answer() and the moment confirm() wakes, question_ still holds the old text. Giving
    // an empty one then keeps the main loop from asking the same question twice.
    return answer_.has_value() ? std::string() : question_;
}

void MachineRun::answer(bool yes) {
    {
        // The inner block drops the lock before the wake-up, so the waiting thread can take the
        // mutex at once.
        const std::lock_guard lock(mutex_);
        answer_ = yes;
    }
    answered_.notify_all();
}

// ---- The calls to a controller ------------------------------------------------------------

std::string Transferred::status() const {
    char text[256] = {};
    host().Zel2HostStatusText(code, text, sizeof text);
    return text;
}

// The kind of failure is told from the beginning of the status text, so the retries in transfer()
// depend on that wording: a status worded otherwise is not tried again.
bool transportFailure(StatusCode code) {
    char text[256] = {};
    host().Zel2HostStatusText(code, text, sizeof text);
    return std::string(text).rfind("transport failure", 0) == 0;
}

bool Controller::stopRequested() { return interrupt::requested(); }

bool Controller::identification(std::string& hex, std::string& why) {
    MessageRecord record{};
    const StatusCode code = zel().ReadIden(run_.machine.link, &record);
    if (code != ZEL_OK) {
        Transferred failed;
        failed.code = code;
        why = "reading its identification failed: " + failed.status();
        return false;
    }
    // The length comes from the answer, so it is held to the size of the message buffer before the
    // bytes are read.
    hex = hexString(record.message, std::min<std::size_t>(record.length, sizeof record.message));
    return true;
}

// Collects the covered program numbers, ascending and without duplicates. The machine must have an
// entry layout, which is dereferenced unchecked. On false, numbers may already hold part of the
// listing and should not be used.
bool Controller::directory(std::vector<uint32_t>& numbers, std::string& why) {
    // Comes to 4370. It only ends the loop for a controller that goes on answering with full
    // batches.
    constexpr int kMostBatches = 65536 / 15 + 1;
    const EntryLayout& layout = *run_.machine.entry;
    DirectoryRecord record{};
    uint16_t count = 0;
    const LinkHandle link = run_.machine.link;
    // Opening already brings the first batch, which is why the loop works through the record
    // before it asks for more.
    StatusCode code = zel().OpenDirectory(link, &record, 0, &count);
    for (int batch = 0; code == ZEL_OK; ++batch) {
        // The second condition keeps the index inside the record's 15 entries of 8 bytes, whatever
        // count says.
        for (uint16_t k = 0; k < count && k < 15; ++k) {
            const uint32_t number = layout.number.read(record.entries + 8 * k);
            if (run_.machine.programs.covers(Target::program(number))) numbers.push_back(number);
        }
        // A batch that is not full is the last: 31 entries come as 15, 15 and 1. With exactly 30,
        // one more call is made and brings none.
        if (count < 15 || batch >= kMostBatches) break;
        code = zel().Directory(link, &record, &count);
    }
    // The directory is closed after a failure too. The close's own status counts only when the
    // listing went well, so the first failure is the one reported.
    const StatusCode closed = zel().CloseDirectory(link);
    if (code == ZEL_OK) code = closed;
    if (code != ZEL_OK) {
        Transferred failed;
        failed.code = code;
        why = "listing its directory failed: " + failed.status();
        return false;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return true;
}

bool Controller::freeMemory(uint32_t& free, std::string& why) {
    const StatusCode code = zel().ReadMemoryFree(run_.machine.link, &free, 0);
    if (code == ZEL_OK) return true;
    Transferred failed;
    failed.code = code;
    why = "reading its free memory failed: " + failed.status();
    return false;
}

namespace {

const char* stageWord(uint32_t stage) {
    switch (stage) {
        case ZH_STAGE_BACKUP: return "backup";
        case ZH_STAGE_SEND: return "send";
        case ZH_STAGE_VERIFY: return "verify";
        case ZH_STAGE_SETTLE: return "settle";
        default: return "";
    }
}

// What the layer's callbacks feed: the table's current column, and the log.
struct Watch {
    // Lives on the stack of transfer() and reaches the callbacks as their user pointer; log points
    // into the result being built there. It has to outlive the library call that uses it.
    MachineRun* run;
    std::string label;
    std::vector<std::string>* log;
    bool download;
    std::string backup;
    std::string intent;
};

// Called from inside the library, so no exception may leave it. A failure to build the text costs
// one update of the column and nothing else.
void ZEL_CALL onProgress(void* user, const Zel2HostProgress* progress) {
    try {
        auto* watch = static_cast<Watch*>(user);
        // Relies on the working stages being numbered below ZH_STAGE_DONE; the check at the start
        // and everything from done on leave the column as it was.
        if (progress == nullptr || progress->stage == ZH_STAGE_CHECK || progress->stage >= ZH_STAGE_DONE) return;
        std::string text = watch->label + " " + (watch->download ? stageWord(progress->stage) : "read");
        // A total of 0 is skipped, which also avoids dividing by it. The product is taken in 64
        // bits and the result held to 100: 750 of 3000 bytes show as 25%.
        if (progress->totalBytes > 0)
            text += " " + std::to_string(std::min<uint64_t>(100, uint64_t{progress->bytes} * 100 / progress->totalBytes)) + "%";
        watch->run->current(text);
    } catch (...) {
    }
}

void ZEL_CALL onLog(void* user, const char* line) {
    try {
        auto* watch = static_cast<Watch*>(user);
        const std::string text = line != nullptr ? line : "";
        watch->log->push_back(text);
        // These two openings have to match the layer's log lines to the letter. What follows them
        // is what a second Ctrl-C tells the user, by way of inFlight and Left::publish.
        const std::string taken = "backup taken: ";
        const std::string recorded = "intent recorded: ";
        if (text.rfind(taken, 0) == 0) watch->backup = text.substr(taken.size());
        else if (text.rfind(recorded, 0) == 0) watch->intent = text.substr(recorded.size());
        else return;
        watch->run->inFlight(watch->backup, watch->intent);
    } catch (...) {
    }
}

}  // namespace

// The one way for programs in both directions. It fills in the transfer, waits for a turn if the
// form needs one, and repeats after transport failures. The result describes the last attempt,
// while its log covers all of them.
Transferred Controller::transfer(const Target& target, const std::filesystem::path& file, bool download, bool asIs) {
    const Machine& machine = run_.machine;
    Zel2HostTransfer t{};
    host().Zel2HostTransferInit(&t);
    // The transfer only borrows this text through c_str(), so the string has to stay in place
    // until the last attempt is over.
    const std::string path = textOf(file);
    t.path = path.c_str();
    // A designated file has one form, whatever the machine's form setting says.
    if (target.designated) {
        t.form = ZH_FORM_GEN_SEQUENCE;
        t.high = target.high;
        t.middle = target.middle;
        t.low = target.low;
        t.name = target.namePointer();
    } else {
        // The part-program form needs three things: a download, a machine set to it, and a caller
        // that did not ask for the bytes as they are. Reads use the sequence form in every case.
        t.form = download && !asIs && machine.form == Form::PartProgram ? ZH_FORM_PPP : ZH_FORM_SEQUENCE;
        t.program = target.number;
    }
    if (machine.timeout && t.form != ZH_FORM_PPP) {
        t.flags |= ZH_TIMED;
        t.timeout = *machine.timeout;
    }
    Transferred result;
    Watch watch{&run_, target.label(), &result.log, download, {}, {}};
    // The part-program download keeps its state in the library: the machines that use it take turns.
    static std::mutex partProgramTurn;
    // Deferred, so that only the part-program form takes the lock. Once taken it is held until
    // this function returns, the pauses between attempts included, so other such machines wait
    // that long.
    std::unique_lock<std::mutex> turn(partProgramTurn, std::defer_lock);
    if (t.form == ZH_FORM_PPP) {
        run_.current(target.label() + " waiting for its turn");
        turn.lock();
    }
    Zel2HostOptions options{};
    host().Zel2HostOptionsInit(&options);
    options.absentStatus = absentStatus_;
    options.progress = onProgress;
    options.log = onLog;
    options.user = &watch;
    options.cancel = &cancel_;
    // retries_ counts the repeats, not the attempts: 2 allows up to three. A stop or a failure
    // that is not the transport's ends the loop at once.
    for (unsigned attempt = 0;; ++attempt) {
        result.attempts = attempt + 1;
        // Cleared each time, so a repeat does not carry over what the failed attempt reported; the
        // size has to be set again after that.
        result.outcome = {};
        result.outcome.size = sizeof result.outcome;
        result.code = download ? host().Zel2HostDownload(machine.link, &t, &options, &result.outcome)
                               : host().Zel2HostUpload(machine.link, &t, &options, &result.outcome);
        result.stopped = result.outcome.stopped != 0;
        if (result.code == ZEL_OK || result.stopped || !transportFailure(result.code) || attempt >= retries_) break;
        // The layer has settled the failure; the program goes again after 1 s, then 4 s, then 16 s.
        const auto wait = std::chrono::seconds(attempt == 0 ? 1 : attempt == 1 ? 4 : 16);
        result.log.push_back("a transport failure (" + result.status() + "); trying again in " +
                             std::to_string(wait.count()) + " s");
        run_.current(target.label() + " again in " + std::to_string(wait.count()) + " s");
        const auto until = std::chrono::steady_clock::now() + wait;
        // Sleeps in slices of 50 ms, so a stop is noticed almost at once rather than after up to
        // 16 seconds.
        while (std::chrono::steady_clock::now() < until && !stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (stopping()) break;
    }
    // The code has the phase above its low byte and the status in the low byte. A program counts
    // as absent only when opening the upload was answered with absentStatus_; the same status in
    // another phase is an ordinary failure.
    result.absent = !download && result.code >> 8 == PHASE_OPEN_UPLOAD && (result.code & 0xFF) == absentStatus_;
    // With the transfer over, its backup must no longer be listed as belonging to a program in
    // flight.
    run_.inFlight("", "");
    run_.current("");
    run_.addBytes(result.outcome.bytes);
    return result;
}

// A read is an upload in the library's terms, named from the controller's side.
Transferred Controller::read(const Target& target, const std::filesystem::path& file) {
    return transfer(target, file, false, true);
}

Transferred Controller::send(const Target& target, const std::filesystem::path& file, bool asIs) {
    return transfer(target, file, true, asIs);
}

// Success is decided by the read and not by the delete: only a read that finds the program absent
// returns true. If the read succeeds, the program is still there; if it fails otherwise, its state
// is unknown and why gives both answers.
bool Controller::remove(const Target& target, const std::filesystem::path& scratch, std::string& why) {
    const LinkHandle link = run_.machine.link;
    run_.current(target.label() + " delete");
    const StatusCode code = target.designated
                                ? zel().DeleteGenFile(link, target.high, target.middle, target.low, target.namePointer())
                                : zel().ZelDeleteFile(link, target.number);
    // Whatever the delete answered, a read says whether the program is gone.
    const Transferred check = read(target, scratch / ("deleted-" + target.fileName()));
    // With an error code, remove does not throw, and after a successful delete there may be no
    // copy to take away.
    std::error_code ec;
    std::filesystem::remove(scratch / ("deleted-" + target.fileName()), ec);
    if (check.absent) return true;
    Transferred deleted;
    deleted.code = code;
    why = check.code == ZEL_OK ? "the delete answered " + deleted.status() + ", and the program is still there"
                               : "the delete answered " + deleted.status() + "; reading it back failed: " + check.status();
    return false;
}

// ---- The run ------------------------------------------------------------------------------

namespace {

bool standardErrorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

// Escape sequences for a table of several lines; on Windows only where the console takes them.
bool tableDrawable() {
#if defined(_WIN32)
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Fails when standard error is not a console, such as when it goes to a file; no table is
    // drawn then.
    if (GetConsoleMode(handle, &mode) == 0) return false;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The live table: one line per machine, redrawn in place at most ten times a
// second, every line cut to the terminal's width less one column: the
// current program goes first, then the bytes.
class Table {
public:
    // Holds the name column between 7 and 20: a longest name of 3 gives 7, one of 30 gives 20.
    // Longer names are not cut here, they push their own line to the right.
    explicit Table(std::size_t names) : nameWidth_(std::min<std::size_t>(std::max<std::size_t>(names, 7), 20)) {}

    void draw(const std::vector<std::shared_ptr<MachineRun>>& runs, const std::vector<std::string>& states) {
        const std::size_t room = terminalWidth() - 1;
        std::string out;
        // Moves the cursor up over the lines of the last drawing. The first drawing, and one after
        // release(), starts where the cursor stands.
        if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const MachineRun::View view = runs[i]->view();
            // The main thread's verdict goes before the machine's own state, which a thread that
            // hangs can no longer correct.
            const std::string state = states[i].empty() ? view.state : states[i];
            std::vector<std::string> pieces = {
                padded(runs[i]->machine.name, nameWidth_) + " " + padded(state, 13),
                padded(view.total > 0 ? std::to_string(view.done) + "/" + std::to_string(view.total) : "", 9),
                padded(byteText(view.bytes), 10), view.current};
            std::string line;
            // Tries all four pieces, then drops them from the end until the line fits.
            for (std::size_t count = pieces.size(); count > 0; --count) {
                line.clear();
                for (std::size_t k = 0; k < count; ++k) line += (k == 0 ? "" : " ") + pieces[k];
                while (!line.empty() && line.back() == ' ') line.pop_back();
                if (line.size() <= room) break;
            }
            // Reached only when name and state alone are too wide. A wrapped line would take two
            // rows, and moving up by the count of machines would then miss the table's top.
            if (line.size() > room) line.resize(room);
            // Clearing to the end of the line removes what a longer earlier drawing left there.
            out += "\r" + line + "\x1b[K\n";
        }
        drawn_ = runs.size();
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    }
    // Before a question: the table's lines stay, the question goes below them.
    void release() { drawn_ = 0; }

private:
    std::size_t nameWidth_;
    std::size_t drawn_ = 0;
};

// What a second Ctrl-C says, for every machine: its generation, the layer's
// backup and intent record of the transfer in flight. Built by the main
// thread into one of two buffers while the handler may read the other.
class Left {
public:
    void publish(const std::vector<std::shared_ptr<MachineRun>>& runs) {
        std::string text;
        for (const auto& run : runs) {
            const MachineRun::View view = run->view();
            // A machine with nothing saved has nothing to tell. It also means that at least one
            // piece follows the name below.
            if (view.generation.empty() && view.backup.empty()) continue;
            text += "zel2: " + run->machine.name + ":";
            if (!view.generation.empty()) text += " its programs as they were are in " + view.generation + ";";
            if (!view.backup.empty())
                text += " the program in flight may be cut off: its earlier copy is in " + view.backup + ", and " +
                        (view.intent.empty() ? std::string("an intent record in the state folder")
                                             : "the intent record " + view.intent) +
                        " lets zel2 recover --link " + std::to_string(run->machine.link) + " settle it;";
            // Every piece above ends in a semicolon, and the last one becomes the line's end.
            text.back() = '\n';
        }
        if (text == last_) return;
        last_ = text;
        // Fills the buffer that was not handed out last, and passes it on only when it is
        // complete; turning the index comes after that. In another order, the handler could read a
        // text while it is being written. A text longer than the buffer is cut.
        char* buffer = buffers_[next_];
        std::snprintf(buffer, kRoom, "%s", text.c_str());
        interrupt::setLeft(buffer);
        next_ ^= 1;
    }

private:
    static constexpr std::size_t kRoom = 16384;
    char buffers_[2][kRoom] = {};
    int next_ = 0;
    std::string last_;
};

Left left;

}  // namespace

// Calls work for several machines at the same time, so whatever it shares between them needs its
// own lock. Blocks until each machine has finished, passed its deadline or been left unstarted
// after a signal, and returns the worst exit code.
int runFleet(Context& c, const Settings& settings, const std::vector<Machine>& machines,
             const std::function<void(MachineRun&, Controller&)>& work, const char* verb) {
    (void)host();  // loaded here, on the main thread, before any machine's
    const std::filesystem::path dir = pathOf(settings.dir);
    std::vector<std::shared_ptr<MachineRun>> runs;
    std::size_t names = 0;
    for (const Machine& machine : machines) {
        // Shared, because the machine's thread holds its own reference and may go on past the main
        // thread's interest in it.
        runs.push_back(std::make_shared<MachineRun>(machine, dir / pathOf(machine.name)));
        runs.back()->state("waiting");
        names = std::max(names, machine.name.size());
    }
    // tableDrawable comes last because on Windows it changes the console's mode, which should
    // happen only if a table is wanted.
    const bool table = progressShown(c) && (standardErrorIsTerminal() || c.progress == ProgressMode::Always) &&
                       tableDrawable();
    Table drawer(names);
    Zel2HostCancelToken& cancel = fleetCancel();
    // The token is the same for every run of the process, so a cancel left from an earlier one has
    // to be cleared before any transfer sees it.
    __atomic_store_n(&cancel.level, 0, __ATOMIC_SEQ_CST);
    interrupt::setMessage("\nzel2: stopping: no machine starts another program; the transfers in flight stop after "
                          "their current segment and are settled (Ctrl-C again quits at once)\n");
    interrupt::watch(&cancel, host().Zel2HostCancel, false);

    const std::size_t count = runs.size();
    // 0 jobs means all machines at once.
    const std::size_t limit = settings.jobs == 0 ? count : settings.jobs;
    std::vector<std::thread> threads(count);
    std::vector<std::string> ended(count);  // the main thread's verdict: "not answering", "not started"
    // Also the border in all the lists: the machines below it have a thread, those from it on have
    // none.
    std::size_t next = 0;
    std::vector<std::string> buffered;
    // Takes the lines even when nothing is printed, so they do not pile up in the runs. With JSON
    // they are dropped; under a table they wait, since printing them would tear it apart.
    const auto flushLines = [&](bool print) {
        for (const auto& run : runs)
            for (std::string& text : run->takeLines()) {
                if (c.json) continue;
                if (print) std::printf("%s\n", text.c_str());
                else buffered.push_back(std::move(text));
            }
        if (print) std::fflush(stdout);
    };

    // Each pass looks at deadlines, fills free places, deals with signals and questions, then
    // draws. Deadlines come first because a machine given up there frees a place in the same pass.
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        std::size_t running = 0;
        for (std::size_t i = 0; i < next; ++i) {
            if (!ended[i].empty() || runs[i]->finished.load()) continue;
            // Counted from the machine's own start, not from the run's. The verdict is final: if
            // its call returns later, the result is still not used.
            if (now - runs[i]->started > runs[i]->machine.deadline) {
                ended[i] = "not answering";
                runs[i]->line(runs[i]->machine.name + ": not answering at its deadline of " +
                              std::to_string(runs[i]->machine.deadline.count()) + " s, state unknown" +
                              (runs[i]->view().generation.empty() ? ""
                                                                  : "; its programs as they were are in " +
                                                                        runs[i]->view().generation));
                continue;
            }
            ++running;
        }
        while (next < count && running < limit && !interrupt::requested()) {
            const std::shared_ptr<MachineRun> run = runs[next];
            // Set before the thread exists, so the deadline is never measured against an unset
            // time.
            run->started = std::chrono::steady_clock::now();
            run->state("starting");
            // work and cancel are held by reference. That holds good for a thread that hangs too,
            // because the process then ends inside this function.
            threads[next] = std::thread([run, &work, &cancel, retries = settings.retries] {
                Controller controller(*run, cancel, retries);
                try {
                    work(*run, controller);
                } catch (const std::exception& error) {
                    run->record["result"] = "failed";
                    run->record["detail"] = error.what();
                    run->exit = kCallFailed;
                    run->state("failed");
                }
                // Has to come last: once the main thread sees it, it may join and read the record,
                // the exit code and the programs.
                run->finished.store(true);
            });
            ++next;
            ++running;
        }
        if (interrupt::requested())
            for (std::size_t i = next; i < count; ++i)
                if (ended[i].empty()) {
                    ended[i] = "not started";
                    runs[i]->line(runs[i]->machine.name + ": not started: stopped by a signal, nothing sent");
                }
        left.publish(runs);

        // Questions: asked once every machine that runs is waiting with one.
        std::vector<std::size_t> asking;
        bool others = false;
        for (std::size_t i = 0; i < next; ++i) {
            if (!ended[i].empty() || runs[i]->finished.load()) continue;
            if (!runs[i]->question().empty()) asking.push_back(i);
            else others = true;
        }
        // One answer serves for all, so nothing is asked while a machine is still working and
        // might yet come with a question of its own.
        if (!asking.empty() && !others) {
            if (table) {
                std::vector<std::string> states(count);
                for (std::size_t i = 0; i < count; ++i) states[i] = ended[i];
                drawer.draw(runs, states);
                // The next drawing then starts below the question instead of moving up over it.
                drawer.release();
            }
            flushLines(true);
            std::string question;
            for (const std::size_t i : asking) question += runs[i]->question() + "\n";
            std::fprintf(stderr, "%szel2: go on? [y/N] ", question.c_str());
            std::fflush(stderr);
            char reply[16] = {};
            // Only y or Y goes on; an empty line, any other text or the end of input is a no.
            const bool yes = std::fgets(reply, sizeof reply, stdin) != nullptr && (reply[0] == 'y' || reply[0] == 'Y');
            for (const std::size_t i : asking) runs[i]->answer(yes);
        }

        // After a signal, next may stay below count for good, but the machines from there on were
        // marked above and count as ended.
        bool all = next == count || interrupt::requested();
        for (std::size_t i = 0; i < count && all; ++i)
            all = !ended[i].empty() || (i < next && runs[i]->finished.load());
        if (table) {
            std::vector<std::string> states(count);
            for (std::size_t i = 0; i < count; ++i) states[i] = ended[i];
            drawer.draw(runs, states);
        }
        flushLines(!table);
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(table ? 100 : 20));
    }
    interrupt::watch(nullptr, nullptr, false);
    flushLines(!table);
    // The table is finished, so the lines held back can follow it.
    for (const std::string& text : buffered) std::printf("%s\n", text.c_str());
    std::fflush(stdout);

    // The record and the exit code: the worst machine's.
    int exit = kSuccess;
    bool abandoned = false;
    Json list = Json::array();
    std::map<std::string, unsigned> results;
    StatusCode code = ZEL_OK;
    for (std::size_t i = 0; i < count; ++i) {
        MachineRun& run = *runs[i];
        Json record;
        record["name"] = run.machine.name;
        record["link"] = run.machine.link;
        // Only view() is used for a machine given up here: it takes the lock, whereas run.record
        // may still be being written by the thread.
        if (!ended[i].empty()) {
            abandoned = abandoned || ended[i] == "not answering";
            const std::string generation = run.view().generation;
            record["result"] = ended[i] == "not answering" ? "not_answering" : "not_started";
            record["exit"] = ended[i] == "not answering" ? kCallFailed : interrupt::exitCode();
            record["detail"] = ended[i] == "not answering"
                                   ? "not answering at its deadline, state unknown"
                                   : "not started: stopped by a signal, nothing sent";
            if (!generation.empty()) record["generation"] = generation;
            record["programs"] = Json::array();
            exit = worse(exit, record["exit"].get<int>());
        } else {
            // The thread has set its finished flag, so this waits a moment at most, and it makes
            // the unlocked fields readable.
            threads[i].join();
            for (const auto& [key, value] : run.record.items()) record[key] = value;
            // Work that gave no result of its own and did not throw counts as done.
            if (!record.contains("result")) record["result"] = "done";
            record["exit"] = run.exit;
            record["programs"] = run.programs;
            exit = worse(exit, run.exit);
            // The first machine with a failing code, in the order given, lends it to the head of
            // the JSON record.
            if (code == ZEL_OK && record.contains("code")) code = record["code"].get<StatusCode>();
        }
        ++results[record["result"].get<std::string>()];
        list.push_back(record);
    }
    // A signal counts even if every machine still came to its end.
    if (interrupt::requested()) exit = worse(exit, interrupt::exitCode());
    std::string status = std::to_string(count) + (count == 1 ? " machine" : " machines") + " " + verb + ":";
    for (const auto& [result, n] : results) {
        std::string words = result;
        std::replace(words.begin(), words.end(), '_', ' ');
        status += " " + std::to_string(n) + " " + words + ",";
    }
    // Takes off the last comma, as in "3 machines checked: 2 done, 1 not answering". With no
    // machines it takes off the colon instead.
    status.pop_back();
    if (c.json) {
        Json out = recordHead(c, c.command, code, status);
        if (interrupt::requested()) out["interrupted"] = true;
        out["data"]["machines"] = list;
        writeJson(stdout, out);
    } else if (!c.quiet || exit != kSuccess) {
        // Differences are a result and not an error, so they go without the program's name in
        // front. With quiet set, the status appears only if something other than success came out.
        std::fprintf(stderr, "%s%s\n", exit == kSuccess || exit == kDiffers ? "" : "zel2: ", status.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    interrupt::setLeft(nullptr);
    // Returning would destroy a thread that was never joined, and std::thread answers that with
    // std::terminate. _Exit runs no destructors and need not write out buffered streams, hence the
    // two flushes before it.
    if (abandoned) {
        // A machine's thread is still in a call that may never return; the process ends without it.
        std::_Exit(exit);
    }
    return exit;
}

}  // namespace zel2cli::fleet
