// The case table (cases.json) run through the layer's C interface, as a C or
// C++ host would call it, with the simulator as the transport.
//
// Each row runs in a process of its own, as the simulator reads its settings
// (the store mode, the memory, the fault plan) at its first call: a forked
// child, or on Windows this program started again with --row. The row gets a
// fresh controller folder and state folder; its earlier programs are stored
// through the library on link 2 (the plans name link 1, the transfer's), then
// the layer downloads or uploads, and the row's checks compare the controller's
// folder byte for byte, the result and the outcome token with what the table
// allows.
//
// usage: zel2host_cases --table cases.json --work FOLDER [--subset] [--match TEXT] [--form FORM]
//        [--kind downloads|kills|uploads] [--keep] [--list]
// --subset: the rows the table marks (one per form and outcome, and those with a wide file name);
// --keep: the folders of rows that pass are kept too (those that fail always are).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zel2host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr LinkHandle kSeedLink = 2;
constexpr uint32_t kRowSeconds = 60;  // a row that hangs is ended and reported

// ---- Files -------------------------------------------------------------------------

fs::path fromUtf8(const std::string& text) {
    // Goes through char8_t because a path built from plain char is read in the platform's narrow
    // encoding, which on Windows need not be UTF-8.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string toUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// A file that cannot be opened gives nullopt and an empty one an empty string. fileProblem needs
// that difference to tell a missing file from one without bytes.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    // The folder's error is not looked at by itself: when the folder is missing the stream fails
    // to open, and the stream's state at the end covers opening, writing and closing together.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the state is tested, as buffered bytes may fail to reach the disk only when
    // they are flushed.
    out.close();
    return static_cast<bool>(out);
}

// The controller's programs: its folder's plain files, but the simulator's own.
std::map<std::string, std::string> programsIn(const fs::path& folder) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    // The error_code overloads make a missing folder an empty map instead of an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = toUtf8(it->path().filename());
        if (name.empty() || name[0] == '.' || !it->is_regular_file(ec)) continue;
        // A file that cannot be read still gets an entry, with no bytes, so that the comparison in
        // controllerDiffers sees its name.
        found[name] = readFile(it->path()).value_or("");
    }
    return found;
}

// Unlike programsIn this takes names of any kind, dot files and folders included, so that
// runUpload notices a temporary file left beside the target.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(toUtf8(it->path().filename()));
    return names;
}

// ---- The table ---------------------------------------------------------------------

struct Table {
    json root;
    // The table's blobs after latin1, by name. run() decodes them once, before the rows start.
    std::map<std::string, std::string> blobs;

    const std::string& blob(const std::string& name) const {
        // A name the table lacks gives this empty string. It is static so that the reference
        // handed back outlives the call.
        static const std::string none;
        const auto found = blobs.find(name);
        return found == blobs.end() ? none : found->second;
    }
};

// Read with at(), so a form that is not listed here throws instead of running a row with a wrong
// form.
const std::map<std::string, uint32_t> kForms = {
    {"FILE", ZH_FORM_FILE},
    {"GEN_FILE", ZH_FORM_GEN_FILE},
    {"FILE_ASYN", ZH_FORM_FILE_ASYN},
    {"GEN_FILE_ASYN", ZH_FORM_GEN_FILE_ASYN},
    {"GEN_FILE_ASYN_TIMEOUT", ZH_FORM_GEN_FILE_ASYN_TIMEOUT},
    {"PPP", ZH_FORM_PPP},
    {"PPP2", ZH_FORM_PPP2},
    {"PPP_HSL", ZH_FORM_PPP_HSL},
    {"PPP_HSL2", ZH_FORM_PPP_HSL2},
    {"SCRIPT", ZH_FORM_SCRIPT},
    {"MPX", ZH_FORM_MPX},
    {"SEQUENCE", ZH_FORM_SEQUENCE},
    {"GEN_SEQUENCE", ZH_FORM_GEN_SEQUENCE},
    {"FILE_NUMBER", ZH_FORM_FILE_NUMBER},
};

const std::map<std::string, uint32_t> kFlags = {
    {"no_backup", ZH_NO_BACKUP},
    {"no_verify", ZH_NO_VERIFY},
    {"restore_on_mismatch", ZH_RESTORE_ON_MISMATCH},
    {"keep_partial", ZH_KEEP_PARTIAL},
};

// A prefix test: rfind from position 0 can match only at the start, so GEN_FILE passes and FILE
// does not. The forms that pass also get high, middle, low and a name in their transfer.
bool designated(const std::string& form) { return form.rfind("GEN_", 0) == 0; }

// A blob's bytes: the table writes each byte as the character of that code (0 to 255), in UTF-8.
std::string latin1(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // Codes from 0x80 to 0xFF take two bytes in UTF-8. For 0xE9 these are C3 A9: the low two
        // bits of C3 give 0xC0, the low six of A9 give 0x29, and together they are 0xE9 again. A
        // high byte at the very end is kept as it is, so that the step to the second byte cannot
        // run past the string.
        if (b < 0x80 || i + 1 == utf8.size()) bytes += static_cast<char>(b);
        else bytes += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
    return bytes;
}

// ---- The simulator's settings --------------------------------------------------------

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    // An empty string makes _putenv_s remove the variable, which matches unsetenv in the other
    // branch.
    _putenv_s(name, value.empty() ? "" : value.c_str());
#else
    // An empty value removes the variable, so a row without a fault plan does not inherit one from
    // the environment this program was started in.
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
#endif
}

// What a row's process needs before its first call.
void settingsFor(const json& row, const fs::path& folder, bool withFaults) {
    setEnvironment("ZEL2_SIM_DIR", toUtf8(folder / "controller"));
    setEnvironment("ZEL2_SIM_STORE", row.value("store", std::string("close")));
    // A row that names no memory gets 1 << 20, that is 1048576.
    setEnvironment("ZEL2_SIM_MEMORY", std::to_string(row.value("memory", uint64_t{1} << 20)));
    // The recover phase passes withFaults as false and so runs without the plan that its first
    // process had.
    setEnvironment("ZEL2_SIM_FAULTS", withFaults ? row.value("plan", std::string()) : std::string());
    // The layer is handed its state folder; the variable names another, which must stay unused.
    setEnvironment("ZEL2_STATE_DIR", toUtf8(folder / "state-unused"));
}

// ---- Through the library -------------------------------------------------------------

// Stores bytes as the controller's file name through the download sequence on the seed link.
std::string seed(const Table& table, const std::string& name, const std::string& bytes) {
    StatusCode rc;
    // A name starting with gen- takes its designation from the table, not from the name's own
    // text. Other names must be decimal program numbers, as std::stoul throws on anything else.
    if (name.rfind("gen-", 0) == 0) {
        const json& d = table.root["designation"];
        const std::string text = d["name"];
        rc = OpenWriteGenFile(kSeedLink, d["high"], d["middle"], d["low"], text.c_str());
    } else {
        rc = OpenDownLoadSequence(kSeedLink, static_cast<uint32_t>(std::stoul(name)), 0);
    }
    // Cuts the bytes into segments of at most 122: 300 bytes go as 122, 122 and 56. With no bytes
    // the loop does not run and the sequence is opened and closed empty. The first failure ends
    // the loop, and its code is the one reported.
    for (std::size_t at = 0; rc == 0 && at < bytes.size(); at += 122) {
        const std::size_t count = std::min<std::size_t>(122, bytes.size() - at);
        // Segment numbers count from 1: offset 244 gives 244 / 122 + 1 = 3. The number has 16
        // bits, so the bytes must fit in 65535 segments.
        rc = WriteDownLoadSegment(kSeedLink, static_cast<uint16_t>(at / 122 + 1), static_cast<uint16_t>(count),
                                  reinterpret_cast<const uint8_t*>(bytes.data() + at));
    }
    if (rc == 0) rc = CloseDownLoadSequence(kSeedLink);
    return rc == 0 ? std::string() : "storing the earlier " + name + " failed with " + std::to_string(rc);
}

// Watches a transfer's progress: a stop or an end of the process once so many segments went.
struct Watch {
    uint32_t after = 0;  // 0: nothing
    bool kill = false;
    int32_t level = 1;  // the stop's: 2 skips the settling
    // optionsFor hands out this token's address, and the Watch itself as the callbacks' user
    // pointer, so a Watch must stay in place until the call using it has returned.
    Zel2HostCancelToken token{};
    std::vector<std::string> log;
};

void ZEL_CALL onProgress(void* user, const Zel2HostProgress* progress) {
    auto* watch = static_cast<Watch*>(user);
    // Acts at the first report of the send stage that has reached the threshold, not only at an
    // exact match, so a report that jumps from 2 to 4 segments still triggers an after of 3. Later
    // reports pass this test as well and cancel again with the same level.
    if (watch->after == 0 || progress->stage != ZH_STAGE_SEND || progress->segments < watch->after) return;
    if (watch->kill) {
#if defined(_WIN32)
        // Exit code 137 is 128 + 9, the value child() makes of a SIGKILL elsewhere, so runRow can
        // test for one number on all platforms.
        TerminateProcess(GetCurrentProcess(), 137);
#else
        // SIGKILL can be neither caught nor blocked: no destructor, handler or flush runs in this
        // process, and recover has to work from what is already in the row's folders.
        raise(SIGKILL);
#endif
    }
    Zel2HostCancel(&watch->token, watch->level);
}

// The line is copied into a string of the log's own, so the layer's pointer is needed only during
// the callback.
void ZEL_CALL onLog(void* user, const char* line) { static_cast<Watch*>(user)->log.emplace_back(line); }

Zel2HostOptions optionsFor(const json& row, Watch& watch, const std::string& state) {
    Zel2HostOptions options;
    // Initialised first, so that the fields not set below keep the layer's defaults.
    Zel2HostOptionsInit(&options);
    for (const auto& flag : row.value("flags", json::array())) options.flags |= kFlags.at(flag.get<std::string>());
    // Only the pointer is stored. The caller's string must outlive the options, which is why the
    // callers keep the state folder in a named local and do not pass a temporary.
    options.stateDir = state.c_str();
    options.progress = onProgress;
    options.log = onLog;
    options.user = &watch;
    options.cancel = &watch.token;
    return options;
}

std::string hex(uint32_t value) {
    // Room enough: the longest text is 0x and eight digits, 11 characters with the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// What came back, for a failure's words.
std::string told(StatusCode rc, const Zel2HostOutcome& outcome, const Watch& watch) {
    std::string text = "result " + std::to_string(rc) + " (" + hex(rc) + "), token \"" + outcome.holdsToken +
                       "\", message \"" + outcome.message + "\"";
    if (!watch.log.empty()) {
        text += ", log:";
        for (const auto& line : watch.log) text += " | " + line;
    }
    return text;
}

// The checks every outcome passes: the record agrees with the call.
std::string recordProblems(StatusCode rc, const Zel2HostOutcome& outcome) {
    // Each problem is added with a leading "; ", so that functions can append to one another's
    // text without asking whether it is the first. Callers drop the first separator with
    // substr(2), after testing that the text is not empty.
    std::string problems;
    if (outcome.result != rc) problems += "; outcome.result " + std::to_string(outcome.result) + " is not the result";
    if (std::string(outcome.holdsToken) != Zel2HostHoldsToken(outcome.holds))
        problems += "; holdsToken \"" + std::string(outcome.holdsToken) + "\" is not the token of holds " +
                    std::to_string(outcome.holds);
    return problems;
}

// The first difference between the controller's folder and one outcome the table allows; empty when none.
std::string controllerDiffers(const Table& table, const json& want, const fs::path& folder) {
    // Compares in both directions: first each name the table mentions against the folder, then
    // each program in the folder against the table's names.
    const auto programs = programsIn(folder / "controller");
    std::set<std::string> wanted;
    for (const auto& [name, expect] : want.items()) {
        const std::string holds = expect["holds"];
        const auto found = programs.find(name);
        if (holds == "absent") {
            if (found != programs.end())
                return name + " holds " + std::to_string(found->second.size()) + " bytes, wanted none";
            continue;
        }
        wanted.insert(name);
        if (found == programs.end()) return name + " is absent, wanted " + holds;
        // The table describes a partly stored program as the first length bytes of a whole blob.
        // With a length of 122 and a blob of 300 bytes, only the first segment's bytes may be
        // there.
        const std::string bytes = table.blob(expect["content"]).substr(0, expect["length"].get<std::size_t>());
        if (found->second != bytes) {
            // The length of the common start goes into the message: it shows whether the file was
            // cut short, in which case it equals the file's size, or holds other bytes from some
            // point on.
            std::size_t same = 0;
            while (same < bytes.size() && same < found->second.size() && bytes[same] == found->second[same]) ++same;
            return name + " holds " + std::to_string(found->second.size()) + " bytes, wanted " + holds + " (" +
                   std::to_string(bytes.size()) + " bytes of " + expect["content"].get<std::string>() +
                   "); they agree in the first " + std::to_string(same);
        }
    }
    // A name marked absent is in want too, but such a program has already been reported above, so
    // this finds just the names the table does not mention.
    for (const auto& [name, bytes] : programs)
        if (!want.contains(name)) return "the controller holds " + name + " (" + std::to_string(bytes.size()) + " bytes) too";
    return {};
}

// Whether one of the outcomes the row allows matches; the difference from the first when none does.
std::string outcomeDiffers(const Table& table, const json& expect, StatusCode rc, const Zel2HostOutcome& outcome,
                           const fs::path& folder) {
    std::string first;
    // Each allowed outcome is tested as a whole: result, token and folder must all fit the same
    // entry, so a result from one entry cannot be paired with a token from another.
    for (const json& allowed : expect) {
        std::string why;
        const bool zero = allowed["result_zero"];
        if ((rc == 0) != zero) why = std::string("the result is ") + (rc == 0 ? "0" : "not 0");
        bool tokenAllowed = false;
        // Any one of the entry's tokens will do, so the comparisons are joined with or.
        for (const auto& token : allowed["holds"]) tokenAllowed |= token.get<std::string>() == outcome.holdsToken;
        if (why.empty() && !tokenAllowed) why = "token \"" + std::string(outcome.holdsToken) + "\", wanted " + allowed["holds"].dump();
        // The folder is read again for each entry, but only when the result and the token already
        // fit.
        if (why.empty()) why = controllerDiffers(table, allowed["controller"], folder);
        if (why.empty()) return {};
        if (first.empty()) first = why;
    }
    return first + (expect.size() > 1 ? " (nor does any of the " + std::to_string(expect.size()) + " outcomes allowed match)" : "");
}

#if !defined(_WIN32)
// Reads a FIFO from its first writer to its last, on a thread of its own.
class FifoReader {
public:
    // The thread starts here, before any writer exists, and waits in its own open. Each reader
    // needs one call of finish() before it is destroyed, since destroying a std::thread that is
    // still joinable ends the program.
    explicit FifoReader(const fs::path& fifo) : fifo_(fifo), thread_([this] { read(); }) {}
    // The bytes read. A writer that never came is played once the reader waits for it (an open
    // for writing that does not wait succeeds only then), so that the reader ends.
    std::string finish() {
        while (!done_) {
            // Without a reader at the other end this open fails at once, so the loop tries again
            // until the thread has opened its end or is done. If no real writer came, closing this
            // one gives the thread its end of file with no bytes read.
            const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The join comes before bytes_ is returned: from here on the thread no longer appends to
        // it, so no lock is needed.
        thread_.join();
        return bytes_;
    }

private:
    void read() {
        // A blocking open on a FIFO returns only when somebody opens it for writing. The read loop
        // that follows ends when the last writer has closed its end and read gives 0.
        const int fd = ::open(fifo_.c_str(), O_RDONLY);
        if (fd >= 0) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes_.append(buffer, static_cast<std::size_t>(got));
            ::close(fd);
        }
        // Set after a failed open as well, otherwise finish() would go on looking for a reader
        // that is not there.
        done_ = true;
    }
    fs::path fifo_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    // Declared last on purpose: members are initialised in the order of their declaration, and the
    // thread uses the path, the bytes and the flag as soon as it starts.
    std::thread thread_;
};

// Writes bytes into a FIFO for its first reader, on a thread of its own.
class FifoWriter {
public:
    FifoWriter(const fs::path& fifo, std::string bytes)
        : fifo_(fifo), bytes_(std::move(bytes)), thread_([this] { write(); }) {}
    // A reader that never came is played once the writer waits for it, so that the writer ends.
    ~FifoWriter() {
        // done_ means that the thread has closed its end, or never got one open, and only the join
        // is left to do.
        while (!done_) {
            const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader >= 0) {
                thread_.join();
                ::close(reader);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }

private:
    void write() {
        const int fd = ::open(fifo_.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes_.size();) {
            // write may take fewer bytes than it was offered, so the loop goes on from what was
            // taken.
            const ssize_t put = ::write(fd, bytes_.data() + at, bytes_.size() - at);
            // A reader that has gone gives -1 here and not a signal, because child() ignores
            // SIGPIPE before the row starts.
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        if (fd >= 0) ::close(fd);
        // Reached on each way out of the function, a failed open included, as the destructor's
        // loop depends on it.
        done_ = true;
    }
    fs::path fifo_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    // Last for the same reason as in FifoReader: the fields above must exist before the thread
    // runs.
    std::thread thread_;
};
#endif

// ---- Downloads -----------------------------------------------------------------------

struct Sources {
    std::vector<std::string> paths;  // UTF-8
    // These point into paths and are valid only while that vector is left unchanged.
    std::vector<const char*> pointers;
#if !defined(_WIN32)
    // Its destructor ends and joins the thread, so the FIFO is served for as long as the Sources
    // object lives, which in runDownload is until the function returns.
    std::optional<FifoWriter> writer;  // a source that is a FIFO
#endif
};

// A source's bytes: a blob, or one the table has the runners make.
std::string sourceBytes(const Table& table, const std::string& name) {
    const json& generated = table.root["generated"];
    if (!generated.contains(name)) return table.blob(name);
    const std::size_t size = generated[name]["size"];
    const std::string line = generated[name]["line"];
    std::string bytes;
    // Room for one line more than the size, as the last copy may run over: with a line of 10 bytes
    // and a size of 25 three copies make 30, which resize then cuts to 25. The line must not be
    // empty, or the loop would not end.
    bytes.reserve(size + line.size());
    while (bytes.size() < size) bytes += line;
    bytes.resize(size);
    return bytes;
}

// The row's sources in its local folder, under their own names or the row's wide one; the
// source the row names for a local error is a folder.
std::string placeSources(const Table& table, const json& row, const fs::path& folder, Sources& sources) {
    const auto& names = row["sources"];
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = names[i];
        fs::path path = folder / "local" / (name + ".nc");
        // Only the last source takes the row's wide name. Sources before it keep their plain ones.
        if (row.contains("local_name") && i + 1 == names.size()) path = folder / "local" / fromUtf8(row["local_name"]);
        const bool last = i + 1 == names.size();
        const std::string kind = last ? row.value("source_kind", std::string()) : std::string();
        // local_error is an index into the row's sources. It is tested before the kind, so a
        // source named by both becomes a folder.
        if (row.contains("local_error") && row["local_error"].get<std::size_t>() == i) {
            std::error_code ec;
            fs::create_directories(path, ec);
            if (ec) return "cannot make the folder " + toUtf8(path);
        } else if (kind == "device") {
            // Nothing is created: the path is the device itself, which gives zero bytes without
            // ever reaching an end of file.
            path = "/dev/zero";
        } else if (kind == "fifo") {
#if !defined(_WIN32)
            std::error_code ec;
            // mkfifo does not make missing parent folders, so they have to be there first.
            fs::create_directories(path.parent_path(), ec);
            if (::mkfifo(path.c_str(), 0600) != 0) return "cannot make the FIFO " + toUtf8(path);
            // Built in place, since the writer's thread keeps a pointer to the object and so it
            // must not move.
            sources.writer.emplace(path, sourceBytes(table, name));
#endif
        } else if (!writeFile(path, sourceBytes(table, name))) {
            return "cannot write " + toUtf8(path);
        }
        sources.paths.push_back(toUtf8(path));
    }
    // The pointers are taken only when paths is complete. Taken inside the loop, they could dangle
    // as soon as the vector grew and moved its strings.
    for (const auto& path : sources.paths) sources.pointers.push_back(path.c_str());
    return {};
}

Zel2HostTransfer transferFor(const Table& table, const json& row, const std::string& form) {
    // The transfer comes back without path and name. The caller sets these, because they point to
    // strings that have to live until the call is over.
    Zel2HostTransfer transfer;
    Zel2HostTransferInit(&transfer);
    transfer.form = kForms.at(form);
    transfer.program = form == "MPX" ? 0 : table.root["program"].get<uint32_t>();
    if (designated(form)) {
        const json& d = table.root["designation"];
        transfer.high = d["high"];
        transfer.middle = d["middle"];
        transfer.low = d["low"];
    }
    // Of the forms in kForms only GEN_FILE_ASYN_TIMEOUT contains the word. The rest keep the
    // timeout that Zel2HostTransferInit gave.
    if (form.find("TIMEOUT") != std::string::npos) transfer.timeout = table.root["timeout"];
    transfer.start = row.value("start", 0u);
    transfer.second = row.value("second", 0u);
    return transfer;
}

std::string seedEarlier(const Table& table, const json& row) {
    // Each entry maps a program's name on the controller to the blob it starts with. The first one
    // that cannot be stored ends the row.
    for (const auto& [name, blob] : row["earlier"].items())
        if (std::string why = seed(table, name, table.blob(blob)); !why.empty()) return why;
    return {};
}

// One download row in this process; empty when it passes.
std::string runDownload(const Table& table, const json& row, const fs::path& folder, Watch& watch,
                        std::optional<StatusCode>* returned = nullptr, Zel2HostOutcome* record = nullptr) {
    const std::string form = row["form"];
#if defined(_WIN32)
    if (row.value("posix", false)) return "skipped: a POSIX file kind";
#endif
    Sources sources;
    // Sources and earlier programs are placed before the transfer. A failure here returns with
    // returned still empty, which tells runKilled that no download took place.
    if (std::string why = placeSources(table, row, folder, sources); !why.empty()) return why;
    if (std::string why = seedEarlier(table, row); !why.empty()) return why;

    Zel2HostTransfer transfer = transferFor(table, row, form);
    // A named string, as transfer.name keeps only a pointer into it.
    const std::string name = table.root["designation"]["name"];
    if (designated(form)) transfer.name = name.c_str();
    // SCRIPT takes the whole list of sources with its count. The other forms read a single path,
    // the row's first source.
    if (form == "SCRIPT") {
        transfer.paths = sources.pointers.data();
        transfer.pathCount = static_cast<uint32_t>(sources.pointers.size());
    } else {
        transfer.path = sources.pointers[0];
    }
    const std::string state = toUtf8(folder / "state");
    Zel2HostOptions options = optionsFor(row, watch, state);
    Zel2HostOutcome outcome{};
    outcome.size = sizeof outcome;
    const StatusCode rc = Zel2HostDownload(table.root["link"].get<uint32_t>(), &transfer, &options, &outcome);
    if (returned != nullptr) *returned = rc;
    // The record is copied out before any check, so runKilled can judge the outcome by its own
    // rules.
    if (record != nullptr) *record = outcome;

    std::string problems = recordProblems(rc, outcome);
    // For a row stopped on the way, the outcome must admit the stop and report exactly the bytes
    // and segments that the table says were taken.
    if (row.contains("stop_after")) {
        uint64_t whole = 0;
        for (const auto& [target, ignored] : row["expect"][0]["controller"].items()) {
            (void)ignored;
            // Adds up what a complete transfer would have carried. For MPX each expected target
            // has an image of its own, so two targets of 500 and 700 bytes make 1200. For other
            // forms the image is found by the form's name.
            whole += table.blob(form == "MPX" ? "image/MPX/" + target : "image/" + form).size();
        }
        if (outcome.stopped != 1) problems += "; outcome.stopped is not 1";
        if (outcome.bytes >= whole) problems += "; outcome.bytes " + std::to_string(outcome.bytes) + " is the whole file's";
        const json& accepted = row["accepted"];
        if (outcome.bytes != accepted["bytes"].get<uint32_t>() || outcome.segments != accepted["segments"].get<uint32_t>())
            problems += "; the outcome says " + std::to_string(outcome.bytes) + " bytes in " +
                        std::to_string(outcome.segments) + " segments were taken, wanted " + accepted.dump();
    }
    // settingsFor points ZEL2_STATE_DIR at this folder without making it, so its mere existence
    // shows that the variable was followed.
    if (fs::exists(folder / "state-unused")) problems += "; ZEL2_STATE_DIR was used, not the state folder given";
    if (row.contains("kill_after")) return {};  // a kill row's first process: its own checks
    // The difference in the outcome is put in front of the record's problems, so the message opens
    // with what matters most.
    if (std::string why = outcomeDiffers(table, row["expect"], rc, outcome, folder); !why.empty())
        problems = "; " + why + problems;
    if (problems.empty()) return {};
    return problems.substr(2) + "; got " + told(rc, outcome, watch);
}

// ---- The end of a process mid-transfer, and recover -------------------------------------

// The first process: killed at the middle segment, or stopped there without the settling. Its report
// is empty when it ended as it should.
std::string runKilled(const Table& table, const json& row, const fs::path& folder) {
    Watch watch;
    watch.after = row["kill_after"];
    // A row with a level is stopped through the cancel token and its call returns. A row without
    // one is killed, and its call must never return.
    watch.kill = !row.contains("level");
    watch.level = row.value("level", 1);
    std::optional<StatusCode> rc;
    Zel2HostOutcome outcome{};
    const std::string report = runDownload(table, row, folder, watch, &rc, &outcome);
    // Reaching this line in a kill row is itself the failure, as onProgress should have ended the
    // process. The result reads "none" when the row failed before the download was called.
    if (watch.kill)
        return "the download ended before segment " + std::to_string(watch.after) + " with result " +
               (rc ? std::to_string(*rc) : std::string("none"));
    // Without a result the set-up went wrong, and the report says how.
    if (!rc) return report;
    const json& want = row["stopped"];
    std::string problems = recordProblems(*rc, outcome);
    if ((*rc == 0) != want["result_zero"].get<bool>()) problems += "; the result is " + std::to_string(*rc);
    bool allowed = false;
    for (const auto& token : want["holds"]) allowed |= token.get<std::string>() == outcome.holdsToken;
    if (!allowed) problems += "; token \"" + std::string(outcome.holdsToken) + "\", wanted " + want["holds"].dump();
    if (outcome.stopped != 1) problems += "; outcome.stopped is not 1";
    // The next process has only the folders to go by, so a stop that skips the settling has to
    // leave its intent record behind.
    if (outcome.intentPath[0] == '\0') problems += "; no intent record is left for recover";
    if (problems.empty()) return {};
    return "the stop without settling: " + problems.substr(2) + "; got " + told(*rc, outcome, watch);
}

std::string runRecover(const Table& table, const json& row, const fs::path& folder) {
    // The threshold stays at 0, so onProgress returns at once and recover runs to its end
    // undisturbed.
    Watch watch;
    const std::string state = toUtf8(folder / "state");
    Zel2HostOptions options = optionsFor(row, watch, state);
    Zel2HostOutcome outcome{};
    outcome.size = sizeof outcome;
    // Nothing is seeded in this process: recover works on the controller and state folders as the
    // first process left them.
    const StatusCode rc = Zel2HostRecover(table.root["link"].get<uint32_t>(), &options, &outcome);
    std::string problems = recordProblems(rc, outcome);
    // Once recover has dealt with the transfer, the record must be gone, the reverse of what
    // runKilled asks for.
    if (outcome.intentPath[0] != '\0') problems += "; the intent record " + std::string(outcome.intentPath) + " is left";
    if (std::string why = outcomeDiffers(table, row["expect"], rc, outcome, folder); !why.empty())
        problems = "; " + why + problems;
    if (problems.empty()) return {};
    return "after recover: " + problems.substr(2) + "; got " + told(rc, outcome, watch);
}

// ---- Uploads -------------------------------------------------------------------------

bool asRoot() {
#if defined(_WIN32)
    return false;
#else
    // The effective user is asked for because file permissions are checked against that one.
    return geteuid() == 0;
#endif
}


// Standard output goes to a file while one exists.
class CapturedOutput {
public:
    explicit CapturedOutput(const fs::path& file) {
        // Text still in the buffer was meant for the old output. Without the flush it would end up
        // in the file.
        std::fflush(stdout);
#if defined(_WIN32)
        saved_ = _dup(1);
        const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
        _dup2(fd, 1);
        _close(fd);
        savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        // The Win32 handle is changed too, because code that writes through GetStdHandle does not
        // pass through the C runtime's descriptor 1.
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
#else
        // Keeps a second descriptor for the real output, which the destructor needs to put it
        // back.
        saved_ = dup(1);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 1 now refers to the file and keeps it open, so fd itself can be closed.
        dup2(fd, 1);
        ::close(fd);
#endif
    }
    ~CapturedOutput() {
        // Must come before the descriptor is put back, so that what was printed during the capture
        // still lands in the file.
        std::fflush(stdout);
#if defined(_WIN32)
        SetStdHandle(STD_OUTPUT_HANDLE, savedHandle_);
        _dup2(saved_, 1);
        _close(saved_);
#else
        dup2(saved_, 1);
        ::close(saved_);
#endif
    }

private:
    int saved_ = -1;
#if defined(_WIN32)
    HANDLE savedHandle_ = nullptr;
#endif
};

std::string modeProblem(const fs::path& path, const json& expect) {
#if defined(_WIN32)
    (void)path;
    (void)expect;
    return {};
#else
    if (!expect.contains("mode")) return {};
    struct stat st{};
    // lstat and not stat, so that a symbolic link is judged itself and not the file it leads to.
    if (::lstat(path.c_str(), &st) != 0) return "; the file is gone";
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100600 becomes 0600,
    // which is 384 in the decimal numbers that JSON has.
    const unsigned mode = st.st_mode & 07777;
    if (mode != expect["mode"].get<unsigned>())
        return "; mode " + std::to_string(mode) + " (octal " + [mode] {
            // Four octal digits at most after the mask, so eight characters are enough.
            char text[8];
            std::snprintf(text, sizeof text, "%o", mode);
            return std::string(text);
        }() + "), wanted the earlier file's";
    return {};
#endif
}

std::string fileProblem(const Table& table, const json& want, const fs::path& path, const char* what) {
    const auto bytes = readFile(path);
    // A null in the table means that the file must not exist.
    if (want.is_null()) return bytes ? std::string("; ") + what + " exists" : std::string();
    if (!bytes) return std::string("; ") + what + " is missing";
    const std::string& wanted = table.blob(want["content"]);
    if (*bytes != wanted)
        return std::string("; ") + what + " holds " + std::to_string(bytes->size()) + " bytes, wanted " +
               want["content"].get<std::string>() + " (" + std::to_string(wanted.size()) + ")";
    return {};
}

// One upload row in this process; empty when it passes, "skipped: ..." when it cannot run here.
std::string runUpload(const Table& table, const json& row, const fs::path& folder) {
    const std::string form = row["form"];
    const std::string kind = row["target"];
#if defined(_WIN32)
    if (row.value("posix", false)) return "skipped: a POSIX file kind";
#endif
    if (row.value("root", false) && !asRoot()) return "skipped: needs root";
    // A copy, as the next line may replace it by one of its own parts.
    json expect = row["expect"];
    // What root may do differs from what a plain user may, so such rows carry two expectations.
    // Assigning a member of the same value works because nlohmann's assignment takes its argument
    // by value: the part is copied before the old whole is released.
    if (expect.contains("as_root")) expect = asRoot() ? expect["as_root"] : expect["as_user"];

    // seed() looks only at the gen- prefix of such a name and reads the designation from the
    // table. The rest of the text serves its failure message.
    const std::string remote = designated(form) ? "gen-01-02-03-" + table.root["designation"]["name"].get<std::string>()
                                                : std::to_string(table.root["program"].get<uint32_t>());
    // A row with program set to false leaves the controller without the program, so the upload
    // finds nothing to read.
    if (row.value("program", true))
        if (std::string why = seed(table, remote, table.blob("upload")); !why.empty()) return why;

    const fs::path local = folder / "local";
    std::error_code ec;
    fs::create_directories(local, ec);
    fs::path target = row.contains("local_name") ? local / fromUtf8(row["local_name"]) : local / "target.nc";
    // A second call, as the row's local_name may itself contain folders.
    fs::create_directories(target.parent_path(), ec);
    std::set<std::string> entries;  // what the target's folder holds afterwards
    const std::string old = table.blob("upload-old");
    // What the layer is given. For standard output and the null device it is replaced below, while
    // target goes on naming a place in the local folder.
    std::string path = toUtf8(target);
#if !defined(_WIN32)
    std::optional<FifoReader> reader;
#endif
    if (kind == "regular" || kind == "readonly") {
        writeFile(target, old);
        // The mode is set after the old bytes are in, since a file with mode 0400 could not be
        // opened for writing by a plain user.
        fs::permissions(target, kind == "regular" ? fs::perms(0600) : fs::perms(0400), ec);
    } else if (kind == "directory") {
        fs::create_directories(target, ec);
    } else if (kind == "stdout") {
        path = "-";
        // CapturedOutput creates this file in the target's folder, so it belongs to the names
        // expected there.
        entries.insert("stdout.bin");
    } else if (kind == "devnull") {
        path = "/dev/null";
    }
#if !defined(_WIN32)
    else if (kind == "symlink") {
        writeFile(local / "real.nc", old);
        // The link's text is relative and is resolved from the link's own folder, where real.nc
        // lies.
        fs::create_symlink("real.nc", target, ec);
        entries.insert("real.nc");
    } else if (kind == "hardlink") {
        writeFile(local / "other.nc", old);
        fs::create_hard_link(local / "other.nc", target, ec);
        entries.insert("other.nc");
    } else if (kind == "fifo") {
        if (::mkfifo(target.c_str(), 0600) != 0) return "cannot make the FIFO";
        // The reader has to be waiting before the upload starts, because opening a FIFO for
        // writing blocks until it has one.
        reader.emplace(target);
    }
#endif
    if (ec) return "cannot prepare the target: " + ec.message();
    const bool targetStays = kind != "absent" && kind != "stdout" && kind != "devnull";
    // An absent target may appear only if the table expects a file. On this non-const json,
    // expect["file"] adds a null when the key is missing, so the later contains("file") holds and
    // fileProblem then demands that no file is there.
    if (targetStays || (kind == "absent" && !expect["file"].is_null())) entries.insert(toUtf8(target.filename()));

    Zel2HostTransfer transfer = transferFor(table, row, form);
    const std::string name = table.root["designation"]["name"];
    if (designated(form)) transfer.name = name.c_str();
    transfer.path = path.c_str();
    Watch watch;
    const std::string state = toUtf8(folder / "state");
    Zel2HostOptions options = optionsFor(row, watch, state);
    Zel2HostOutcome outcome{};
    outcome.size = sizeof outcome;
    StatusCode rc;
    {
        // The capture ends with this block, which flushes stdout.bin before it is read below.
        std::optional<CapturedOutput> captured;
        if (kind == "stdout") captured.emplace(local / "stdout.bin");
        rc = Zel2HostUpload(table.root["link"].get<uint32_t>(), &transfer, &options, &outcome);
    }

    std::string problems = recordProblems(rc, outcome);
    if ((rc == 0) != expect["result_zero"].get<bool>())
        problems += std::string("; the result is ") + (rc == 0 ? "0" : "not 0");
    // "untouched": the kind's own checks below.
    if (expect.contains("file") && !expect["file"].is_string()) problems += fileProblem(table, expect["file"], target, "FILE");
    if (kind == "stdout") {
        const auto bytes = readFile(local / "stdout.bin").value_or("");
        // A null here means that nothing at all may have been written to standard output.
        const std::string wanted = expect["stdout"].is_null() ? std::string() : table.blob(expect["stdout"]["content"]);
        if (bytes != wanted) problems += "; standard output got " + std::to_string(bytes.size()) + " bytes, wanted " + std::to_string(wanted.size());
    }
    problems += modeProblem(target, expect);
#if !defined(_WIN32)
    struct stat st{};
    if (kind == "symlink") {
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) problems += "; the link is no longer a link";
        // readFile gives an optional, and an empty optional is unequal to any string, so a missing
        // file counts as changed too.
        if (readFile(local / "real.nc") != old) problems += "; the link's file changed";
    }
    // Both names share one file, so bytes written in place through the target would show up here.
    // The old bytes must still be found under the other name.
    if (kind == "hardlink" && readFile(local / "other.nc") != old) problems += "; the file's other name changed";
    if (kind == "fifo") {
        // finish() waits for the thread, so the bytes are complete before they are compared, and
        // the thread is joined before the function ends.
        const std::string got = reader->finish();
        const std::string wanted = expect["reader"].is_null() ? std::string() : table.blob(expect["reader"]["content"]);
        if (got != wanted) problems += "; the FIFO's reader got " + std::to_string(got.size()) + " bytes, wanted " + std::to_string(wanted.size());
        if (::lstat(target.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) problems += "; the FIFO was replaced";
    }
    if (kind == "devnull" && (::lstat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)))
        problems += "; /dev/null is no longer a device";
#endif
    if (kind == "directory" && (!fs::is_directory(target, ec) || !fs::is_empty(target, ec)))
        problems += "; the folder was changed";
    const auto left = entriesOf(target.parent_path());
    // The sets must be equal: a missing target is caught as well as a stray file. A regular
    // target.nc allows exactly that one name. The null device is left out, as its target is not in
    // this folder.
    if (kind != "devnull" && left != entries) {
        std::string names;
        for (const auto& n : left) names += " " + n;
        problems += "; the target's folder holds:" + names;
    }
    if (problems.empty()) return {};
    return problems.substr(2) + "; got " + told(rc, outcome, watch);
}

// ---- Rows in processes of their own --------------------------------------------------

struct Options {
    fs::path table;
    fs::path work;
    bool subset = false;
    bool keep = false;
    bool list = false;
    std::string match;
    std::string form;
    std::string kind;
    // Windows: one row (kind, index, phase) in this process.
    std::string rowKind;
    // The position in the table's own array, before any filter is applied.
    std::size_t rowIndex = 0;
    std::string phase;
};

// Runs one phase of a row: its report is the process's report file.
int runPhase(const Table& table, const std::string& kind, const json& row, const fs::path& folder,
             const std::string& phase) {
    std::string report;
    if (kind == "uploads") {
        report = runUpload(table, row, folder);
    } else if (kind == "kills") {
        report = phase == "recover" ? runRecover(table, row, folder) : runKilled(table, row, folder);
    } else {
        Watch watch;
        // A row without stop_after gets 0, with which onProgress never acts.
        watch.after = row.value("stop_after", 0u);
        report = runDownload(table, row, folder, watch);
    }
    // Written even when it is empty. An empty report says that the row passed, while a missing one
    // tells reportOf that the process ended before it got here.
    writeFile(folder / ("report-" + phase + ".txt"), report);
    return report.empty() ? 0 : 1;
}

#if defined(_WIN32)
std::wstring selfPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, length);
}
#endif

// Runs phase in a child process with the row's settings; how it ended: its exit code, or 128 + a signal.
int child(const Options& options, const Table& table, const std::string& kind, std::size_t index, const json& row,
          const fs::path& folder, const std::string& phase, bool withFaults) {
#if defined(_WIN32)
    // Set in this process and inherited by the one started below. The next row sets the same five
    // variables again, so none of them carries over.
    settingsFor(row, folder, withFaults);
    const std::wstring self = selfPath();
    const std::wstring tableArg = options.table.wstring();
    const std::wstring workArg = options.work.wstring();
    // Widened character by character, which is enough because kinds and phases are plain ASCII
    // words.
    const std::wstring kindArg(kind.begin(), kind.end());
    const std::wstring indexArg = std::to_wstring(index);
    const std::wstring phaseArg(phase.begin(), phase.end());
    // _wspawnv joins the arguments with blanks and does not quote them, so a path with a blank in
    // it would otherwise arrive as two.
    auto quoted = [](const std::wstring& s) { return L"\"" + s + L"\""; };
    const std::wstring args[] = {quoted(self), L"--table", quoted(tableArg), L"--work", quoted(workArg),
                                 L"--row", kindArg, indexArg, phaseArg};
    std::vector<const wchar_t*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    (void)table;
    return static_cast<int>(_wspawnv(_P_WAIT, self.c_str(), argv.data()));
#else
    (void)options;
    (void)index;
    // fork copies buffers that are not yet flushed, and the child's own flush would then print the
    // parent's text a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        // Nothing here handles SIGALRM, so it ends the child when the time is up. The parent then
        // sees 128 + 14 = 142, which reportOf explains as running out of time.
        alarm(kRowSeconds);
        // The library's own trace lines (the script export writes some) go to the row's folder.
        const int err = ::open((folder / ("stderr-" + phase + ".txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) {
            dup2(err, 2);
            ::close(err);
        }
        signal(SIGPIPE, SIG_IGN);  // a FIFO whose reader left is a failed write, not the end
        // Changes the child's environment only. The parent does not call the layer itself, so the
        // simulator's first call comes after this, in the child.
        settingsFor(row, folder, withFaults);
        const int rc = runPhase(table, kind, row, folder, phase);
        std::fflush(nullptr);
        // _exit leaves out the exit handlers and static destructors inherited from the parent, and
        // with them the usual flush, hence the explicit one before it.
        _exit(rc);
    }
    int status = 0;
    // A signal may interrupt the wait before the child has ended, in which case it is simply
    // repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
#endif
}

std::string reportOf(const fs::path& folder, const std::string& phase, int ended) {
    // A sanitizer's report goes to standard error, the row's file, whatever the row's own checks say.
    if (const auto said = readFile(folder / ("stderr-" + phase + ".txt"))) {
        for (const char* mark : {"Sanitizer", "runtime error:"})
            if (const auto at = said->find(mark); at != std::string::npos) {
                // Goes back to the start of the line that holds the mark and takes up to 400
                // characters from there. On the file's first line rfind finds no newline and the
                // text starts at 0.
                const auto begin = said->rfind('\n', at);
                return "the " + phase + " process: " + said->substr(begin == std::string::npos ? 0 : begin + 1, 400);
            }
    }
    const auto report = readFile(folder / ("report-" + phase + ".txt"));
    // An empty report counts as a pass only with exit code 0. A process that wrote it and then
    // crashed, say with 128 + 6 = 134, is reported by how it ended.
    if (report && (!report->empty() || ended == 0)) return *report;
    return "the row's process ended with " + std::to_string(ended) + " and no report" +
           (ended == 128 + 14 ? " (it ran out of time)" : "");
}

// Runs one row in its own processes; empty when it passes.
std::string runRow(const Options& options, const Table& table, const std::string& kind, std::size_t index,
                   const json& row, const fs::path& folder) {
    std::error_code ec;
    // Clears what an earlier run with --keep or a failed row left, so that old files cannot be
    // taken for this row's.
    fs::remove_all(folder, ec);
    fs::create_directories(folder / "controller", ec);
    if (kind != "kills") return reportOf(folder, "run", child(options, table, kind, index, row, folder, "run", true));
    const int ended = child(options, table, kind, index, row, folder, "kill", true);
    // A row with a level must end normally with 0, one without must have died of signal 9, that is
    // 137. Anything else means the first process did not end where the table wants it.
    if (row.contains("level") ? ended != 0 : ended != 128 + 9)
        return "the first process: " + reportOf(folder, "kill", ended);
    std::string left;
    // Looked at between the two processes, because recover changes the controller's folder. One
    // matching entry is enough.
    for (const json& allowed : row["left"]) {
        left = controllerDiffers(table, allowed, folder);
        if (left.empty()) break;
    }
    if (!left.empty()) return "before recover: " + left;
    // Same folder and a new process, this time without the fault plan.
    return reportOf(folder, "recover", child(options, table, kind, index, row, folder, "recover", false));
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A missing value at the end of the line reads as an empty string. For --table and --work
        // the test after the loop catches it.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--table") options.table = fromUtf8(next());
        else if (a == "--work") options.work = fromUtf8(next());
        else if (a == "--subset") options.subset = true;
        else if (a == "--keep") options.keep = true;
        else if (a == "--list") options.list = true;
        else if (a == "--match") options.match = next();
        else if (a == "--form") options.form = next();
        else if (a == "--kind") options.kind = next();
        else if (a == "--row") {
            // Three values in a fixed order, kind, index and phase, which has to match the order
            // in which child() lists them.
            options.rowKind = next();
            options.rowIndex = std::stoul(next());
            options.phase = next();
        } else {
            std::cerr << "zel2host_cases: unknown argument " << a << "\n";
            return false;
        }
    }
    if (options.table.empty() || options.work.empty()) {
        std::cerr << "usage: zel2host_cases --table cases.json --work FOLDER [--subset] [--match TEXT] "
                     "[--form FORM] [--kind downloads|kills|uploads] [--keep] [--list]\n";
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    Table table;
    {
        std::ifstream in(options.table, std::ios::binary);
        if (!in) {
            std::cerr << "zel2host_cases: cannot read " << toUtf8(options.table) << "\n";
            return 2;
        }
        table.root = json::parse(in);
        for (const auto& [name, text] : table.root["blobs"].items()) table.blobs[name] = latin1(text);
    }

    // The process started for a single row. Its settings are already in the environment, and its
    // folder name must be put together just as in the loop below, where the parent prepared it.
    if (!options.rowKind.empty()) {
        const json& row = table.root[options.rowKind][options.rowIndex];
        return runPhase(table, options.rowKind, row, options.work / (options.rowKind + "-" + std::to_string(options.rowIndex)),
                        options.phase);
    }

    std::size_t passed = 0, failed = 0, skipped = 0;
    for (const char* kind : {"downloads", "kills", "uploads"}) {
        if (!options.kind.empty() && options.kind != kind) continue;
        const json& rows = table.root[kind];
        // The index counts rows that are filtered out too, so a row keeps its folder name whatever
        // filters are given.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json& row = rows[i];
            const std::string id = row["id"];
            if (options.subset && !row.value("subset", false)) continue;
            if (!options.match.empty() && id.find(options.match) == std::string::npos) continue;
            if (!options.form.empty() && row["form"] != options.form) continue;
            // Comes after the filters, so --list shows what the same command would run without it.
            if (options.list) {
                std::cout << id << "\n";
                continue;
            }
            const fs::path folder = options.work / (std::string(kind) + "-" + std::to_string(i));
            const std::string report = runRow(options, table, kind, i, row, folder);
            if (report.empty()) {
                ++passed;
                if (!options.keep) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                }
            } else if (report.rfind("skipped: ", 0) == 0) {
                // Nine characters, the length of "skipped: ", are cut off the reason. A skipped
                // row's folder is not removed.
                ++skipped;
                std::cout << "SKIP " << id << ": " << report.substr(9) << "\n";
            } else {
                ++failed;
                std::cout << "FAIL " << id << ": " << report << "\n";
            }
        }
    }
    if (!options.list)
        std::cout << passed + failed + skipped << " rows: " << passed << " passed, " << failed << " failed, " << skipped
                  << " skipped\n";
    // Skipped rows do not make the run fail. Exit code 2 is kept for a run that could not be
    // carried out, such as one with a table that cannot be read.
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // An exception in a forked row unwinds to this handler as well: the child returns 2
        // without writing a report, its words go to the row's stderr file, and the parent counts
        // the row as failed.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zel2host_cases: " << e.what() << "\n";
        return 2;
    }
}
