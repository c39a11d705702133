// zel2 backup, compare and push: what each does on one machine, and the
// command line. runFleet (fleet_run.cpp) runs them on every machine at once.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "families.hpp"
#include "fleet_run.hpp"
#include "help_texts.hpp"
#include "progress.hpp"

namespace zel2cli::fleet {
namespace {

namespace fs = std::filesystem;

// A private folder for what is read only to be compared, removed with it.
class Scratch {
public:
    // Makes a folder with a random name under the system's temporary folder. create_directory
    // returns false without an error when the name is taken, so up to 20 names are tried, while a
    // real error ends the loop. On failure path_ stays empty, which is how the caller can tell.
    Scratch() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 20 && !ec; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "zel2-fleet-%08x", static_cast<unsigned>(random()));
            if (fs::create_directory(base / name, ec)) {
                path_ = base / name;
                fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ec);
                return;
            }
        }
    }
    // An empty path_ means no folder was made, so there is nothing to remove. Errors go into ec,
    // as a destructor must not throw.
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, and the first of the two to go would take
    // the files from under the other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---- Reading a machine's programs -----------------------------------------------------

struct Reading {
    // A covered program that the controller does not have gets no entry. So a missing entry means
    // absent, and an entry with present false means that the program was not read; the two must
    // not be confused.
    std::vector<Held> held;  // the programs the controller holds, and those that could not be read
    // Counts failed reads and those given up after a link failure. Programs left because of a stop
    // are not counted here, only flagged in stopped.
    unsigned unread = 0;
    bool stopped = false;
    // When this is set nothing was read and held is empty; callers report it together with exit
    // instead of going on.
    std::string refusal;     // why the programs cannot be found at all
    int exit = kSuccess;
};

// Replaces file by a hard link to earlier when both hold the same bytes.
bool linkToEarlier(const fs::path& file, const fs::path& earlier, const Bytes& bytes) {
    // The whole content is compared although the caller has matched the SHA-256, since that hash
    // came from the earlier manifest and the file itself may have changed since. With any
    // difference the new copy stays as it is.
    Bytes before;
    std::string why;
    if (!readFile(earlier, before, why) || before != bytes) return false;
    std::error_code ec;
    // The link is first made under another name beside the file, ".1000.link" for 1000, and then
    // renamed over it, so the file is at no moment missing. If either step fails, the freshly read
    // copy stays.
    const fs::path aside = file.parent_path() / pathOf("." + textOf(file.filename()) + ".link");
    fs::create_hard_link(earlier, aside, ec);
    if (ec) return false;
    fs::rename(aside, file, ec);
    if (ec) fs::remove(aside, ec);
    return !ec;
}

// Reads every program the machine covers into the folder into. With an
// earlier generation, files that did not change become hard links to it.
Reading readAll(MachineRun& run, Controller& controller, const fs::path& into, const Manifest* earlier,
                const fs::path& earlierFolder) {
    // Collects the targets first, then reads them one at a time. Each ends in one of three ways:
    // present with its hash and bytes, not present with a reason in missing, or no entry when the
    // controller does not have it. One program's failure does not end the loop; a link failure or
    // a stop turns the rest into entries that were not tried.
    Reading reading;
    const Machine& machine = run.machine;
    // A set, so a program that is named singly and also listed by the directory is read once; its
    // order puts numbered programs before designated files.
    std::set<Target> targets;
    for (const uint32_t number : machine.programs.singles()) targets.insert(Target::program(number));
    for (const Target& file : machine.programs.files) targets.insert(file);
    if (machine.programs.needsDirectory()) {
        // Only a range of more than one number needs the directory, so a machine whose programs
        // are named one by one can be read without knowing the layout.
        if (!machine.entry) {
            reading.refusal = "its directory's entry layout is not known (the tool knows the simulator's): give its "
                              "entry setting, such as entry = \"number:u32le@0 size:u32le@4\", or name its programs "
                              "one by one";
            reading.exit = kUsage;
            return reading;
        }
        std::vector<uint32_t> listed;
        std::string why;
        run.current("directory");
        if (!controller.directory(listed, why)) {
            reading.refusal = why;
            reading.exit = kCallFailed;
            return reading;
        }
        for (const uint32_t number : listed) targets.insert(Target::program(number));
    }
    // Holds pointers into the earlier manifest, which must outlive this call. Programs that
    // manifest could not read are left out, as there is no file to link to.
    std::map<std::string, const Held*> before;
    if (earlier != nullptr)
        for (const Held& held : earlier->programs)
            if (held.present) before[held.target.fileName()] = &held;
    unsigned done = 0;
    std::string down;  // the link failed on this program, after its retries: the others are not tried
    run.counts(0, static_cast<unsigned>(targets.size()));
    for (const Target& target : targets) {
        Held held;
        held.target = target;
        // Once the link has failed, each program left is entered as unread at once, without going
        // through the retries again for every one of them.
        if (!down.empty()) {
            held.missing = "not read: the link failed on " + down;
            ++reading.unread;
            reading.held.push_back(held);
            continue;
        }
        // A stop is not a read failure, so unread stays as it was. The loop goes on, which gives
        // each remaining program an entry with its reason.
        if (controller.stopping()) {
            reading.stopped = true;
            held.missing = "stopped before it was read";
            reading.held.push_back(held);
            continue;
        }
        const fs::path file = into / pathOf(target.fileName());
        const Transferred read = controller.read(target, file);
        run.counts(++done, static_cast<unsigned>(targets.size()));
        // Without an entry, planOf sees a master with no held copy, which compares as only in the
        // folder and can be sent.
        if (read.absent) continue;  // not on the controller
        std::string why;
        // The bytes are read back from the file the transfer was given, so the hash, size and
        // comparison describe what is on disk. A good transfer whose file cannot be read counts as
        // a failure too, with the path in its reason.
        if (read.code != ZEL_OK || !readFile(file, held.bytes, why)) {
            held.missing = read.code != ZEL_OK ? read.status() : textOf(file) + ": " + why;
            if (read.stopped) {
                reading.stopped = true;
                held.missing = "stopped while it was read";
            } else {
                ++reading.unread;
                // Only a transport failure sets down; after any other error the next program is
                // still tried.
                if (transportFailure(read.code)) down = target.describe();
            }
            reading.held.push_back(held);
            continue;
        }
        held.present = true;
        held.sha256 = sha256(held.bytes);
        held.size = held.bytes.size();
        held.time = utcNow();
        // The result is ignored because the file just read stays in place when no link can be
        // made. The hash test spares reading the earlier file when it cannot match.
        if (const auto found = before.find(target.fileName()); found != before.end() && found->second->sha256 == held.sha256)
            linkToEarlier(file, earlierFolder / pathOf(target.fileName()), held.bytes);
        reading.held.push_back(std::move(held));
    }
    run.current("");
    return reading;
}

// ---- Identification ------------------------------------------------------------------

Bytes bytesOfHex(const std::string& hex) {
    // Two hex digits make a byte, so "5A45" gives 5A and 45 hexadecimal; a single digit left at
    // the end is dropped, and an empty string gives no bytes.
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The same identification, less the bytes that change with the machine's state.
bool sameIdentity(const std::string& now, const std::string& then, const std::vector<unsigned>& state) {
    // Both copies are zeroed at the state offsets before they are compared. With offsets 20 and
    // 21, two 24-byte records that differ only there are equal; an offset past the end is passed
    // over, and records of different length are never equal.
    Bytes a = bytesOfHex(now);
    Bytes b = bytesOfHex(then);
    if (a.size() != b.size()) return false;
    for (const unsigned at : state)
        if (at < a.size()) a[at] = b[at] = 0;
    return a == b;
}

// The identification's text as a person reads it: its printable runs of three or more.
std::string identityText(const std::string& hex) {
    const Bytes bytes = bytesOfHex(hex);
    std::string out;
    std::string run;
    // The loop runs one step past the last byte, so a run that reaches the end is closed by the
    // same code as the others. The bytes of "ZEL", 00, "AB", 01, "PLC1" give "ZEL PLC1" in quotes,
    // as AB is shorter than three. With no run long enough, the hex itself is returned.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            run += static_cast<char>(bytes[i]);
            continue;
        }
        if (run.size() >= 3) out += (out.empty() ? "" : " ") + run;
        run.clear();
    }
    return out.empty() ? hex : "\"" + out + "\"";
}

// ---- Masters ----------------------------------------------------------------------

// Where a machine's masters come from: its masters folder, --masters, or a
// generation (compare --against-backup, push --undo).
struct Source {
    fs::path folder;
    std::map<std::string, Target> files;  // covered, by file name
    std::set<std::string> unknown;        // a generation's programs that could not be read: left alone
    bool generation = false;              // the bytes as they are, whatever the machine's form
    std::string problem;
    int exit = kSuccess;
};

// Only a missing folder is a problem here; a folder without usable masters gives an empty files
// map, and the work goes on with no masters. Files outside the coverage, or whose name stands for
// no target, are reported and left out, so they are neither sent nor compared.
Source mastersSource(const Settings& settings, MachineRun& run) {
    Source source;
    source.folder = settings.masters.empty() ? run.folder / "masters" : pathOf(settings.masters);
    std::error_code ec;
    if (!fs::is_directory(source.folder, ec)) {
        source.problem = "no masters: " + textOf(source.folder) + " is not a folder";
        source.exit = kUsage;
        return source;
    }
    const Masters masters = listMasters(source.folder);
    for (const auto& [name, target] : masters.files) {
        if (run.machine.programs.covers(target)) source.files[name] = target;
        else run.line(run.machine.name + " " + target.label() + ": a master outside its programs (" +
                      run.machine.programs.text() + "), left out");
    }
    for (const std::string& name : masters.ignored)
        run.line(run.machine.name + ": " + textOf(source.folder / pathOf(name)) +
                 " is no program's file (a decimal number, or gen-HH-MM-LL-NAME), left out");
    return source;
}

// The manifest, not the folder's listing, says what the generation holds, so stray files in it are
// not taken up. Programs outside the machine's present coverage are dropped. Those the generation
// failed to read go to unknown, so that an undo does not take them for programs added later and
// delete them.
Source generationSource(MachineRun& run, const fs::path& generation) {
    Source source;
    source.generation = true;
    source.folder = generation;
    std::string why;
    const auto manifest = readManifest(generation, why);
    if (!manifest) {
        source.problem = textOf(generation) + ": no generation (its manifest.json: " + why + ")";
        source.exit = kUsage;
        return source;
    }
    for (const Held& held : manifest->programs) {
        if (!run.machine.programs.covers(held.target)) continue;
        if (held.present) source.files[held.target.fileName()] = held.target;
        else source.unknown.insert(held.target.fileName());
    }
    return source;
}

// ---- Three ways -----------------------------------------------------------------------

// What a program is, master against controller, with the last push as the common ground.
struct Compared {
    const char* state = "same";  // the record's token
    std::string words = "same";  // the line's
    std::string difference;
};

// Decides by hash alone; the bytes serve only for the text of the first difference. Without a
// base, a difference cannot be put down to either side. With one, each side is compared with what
// the last push left: if the master's hash has moved on and the controller's has not, the result
// is master_changed.
Compared compareOne(const Held* controller, const Bytes* expected, const std::string& masterSha,
                    const PushedProgram* base) {
    Compared compared;
    if (controller == nullptr || !controller->present) {
        // An entry that is not present means the read failed or was stopped, so nothing can be
        // said about the program, whether or not it has a master.
        if (controller != nullptr) return {"unread", "not read: " + controller->missing, ""};
        return {"only_in_folder", "only in the folder", ""};
    }
    if (expected == nullptr) return {"only_on_controller", "only on the controller", ""};
    // Equal contents are the same whatever the base says, so an edit made alike on both sides is
    // no conflict.
    if (sha256(*expected) == controller->sha256) return compared;
    compared.difference = firstDifference(*expected, controller->bytes);
    if (base == nullptr) {
        compared.state = "differs";
        compared.words = "differs";
        return compared;
    }
    // The master is compared by its own hash and the controller by the hash of what it was left
    // holding, because the part-program header rule can make the two differ for one and the same
    // program.
    const bool masterChanged = masterSha != base->masterSha256;
    const bool machineChanged = controller->sha256 != base->sha256;
    // It can also be that neither side changed and the contents still differ, for example when the
    // machine's form was changed after the last push; that falls to the last branch as plain
    // differs.
    if (masterChanged && machineChanged) compared = {"both_changed", "both changed", compared.difference};
    else if (masterChanged) compared = {"master_changed", "master changed", compared.difference};
    else if (machineChanged) compared = {"machine_changed", "changed at the machine", compared.difference};
    else compared = {"differs", "differs", compared.difference};
    return compared;
}

// One program of a plan: what the controller holds, what the folder holds, what to do.
struct Step {
    Target target;
    // Points into the held vector of the Reading, which must outlive the step and must not be
    // resized meanwhile. It can be set with present false, for a program that was not read.
    const Held* held = nullptr;  // none: not on the controller
    bool hasMaster = false;
    Bytes master;
    // What the controller should hold after a download: the master's bytes, or for the
    // part-program form those bytes with the header rule applied.
    Bytes expected;
    std::string masterSha;
    std::string expectedSha;
    Compared compared;
    enum class Action { None, Send, Delete, Skip } action = Action::None;
    // Needs a record of the last push for this program; without one, no edit can be detected and
    // this stays false.
    bool edited = false;  // changed at the machine since the last push
    bool done = false;    // sent and verified, or deleted
    Json record = Json::object();
};

struct Plan {
    // Keyed by target, so the controller's entry and the folder's entry for one program meet in
    // the same step.
    std::map<Target, Step> steps;
    std::string problem;  // a master that cannot be read
};

// Merges the two sides by target, then compares each pair and fills in its record. A master that
// cannot be read ends the work with problem set and the steps half filled, so callers must test
// problem before they use them.
Plan planOf(MachineRun& run, const Reading& reading, const Source& source, const std::optional<Pushed>& pushed) {
    Plan plan;
    for (const Held& held : reading.held) {
        Step& step = plan.steps[held.target];
        step.target = held.target;
        step.held = &held;
    }
    for (const auto& [name, target] : source.files) {
        Step& step = plan.steps[target];
        step.target = target;
        std::string why;
        if (!readFile(source.folder / pathOf(name), step.master, why)) {
            plan.problem = textOf(source.folder / pathOf(name)) + ": " + why;
            return plan;
        }
        step.hasMaster = true;
        step.masterSha = sha256(step.master);
        // A generation holds bytes as they were read from the controller, so the part-program
        // header rule must not be applied to them again.
        step.expected = expectedOf(step.master, source.generation ? Form::Sequence : run.machine.form);
        step.expectedSha = sha256(step.expected);
    }
    for (auto& [target, step] : plan.steps) {
        const PushedProgram* base = nullptr;
        PushedProgram landed;
        if (pushed)
            if (const auto found = pushed->programs.find(target.fileName()); found != pushed->programs.end())
                base = &found->second;
        // What a push sent with an outcome it could not tell, found on the controller: that push's.
        if (base != nullptr && step.held != nullptr && step.held->present && !base->sentSha256.empty() &&
            step.held->sha256 == base->sentSha256) {
            // This stands in for the recorded base, so the program counts neither as edited at the
            // machine nor as a conflict. Say the record has content A, a download of B ended
            // unknown and B is found now: B becomes the base, and edited stays false.
            landed = {base->sentSha256, base->sentMasterSha256, "", ""};
            base = &landed;
        }
        step.compared = compareOne(step.held, step.hasMaster ? &step.expected : nullptr, step.masterSha, base);
        // Does not look at the master: a program edited at the machine is marked even when the
        // folder's copy is now equal to it. decide heeds the mark only for programs it would send.
        step.edited = base != nullptr && step.held != nullptr && step.held->present && step.held->sha256 != base->sha256;
        target.put(step.record);
        step.record["state"] = step.compared.state;
        if (step.held != nullptr && step.held->present) {
            step.record["sha256_controller"] = step.held->sha256;
            step.record["bytes"] = step.held->size;
        }
        if (step.hasMaster) step.record["sha256_master"] = step.masterSha;
        if (!step.compared.difference.empty()) step.record["difference"] = step.compared.difference;
        if (step.held != nullptr && !step.held->present) step.record["detail"] = step.held->missing;
    }
    return plan;
}

std::string listOf(const std::vector<Step*>& steps) {
    std::string out;
    for (const Step* step : steps) out += (out.empty() ? "" : ", ") + step->target.label();
    return out;
}

// ---- Shared pieces -------------------------------------------------------------------

void refuse(MachineRun& run, const std::string& result, int exit, const std::string& detail) {
    // Sets all that a machine's early end needs: result, detail, exit code, state and a line of
    // output. It stops nothing by itself, so the caller has to return after it.
    run.record["result"] = result;
    run.record["detail"] = detail;
    run.exit = exit;
    run.state(result == "not_answering" ? "not answering" : result);
    run.line(run.machine.name + ": " + (result == "refused" ? "refused" : result) + ": " + detail);
}

void warn(MachineRun& run, const std::string& text) {
    // Unlike refuse, this leaves result and exit alone and the work goes on. The field starts out
    // null, and push_back turns it into an array with the first warning.
    run.record["warnings"].push_back(text);
    run.line(run.machine.name + ": " + text);
}

std::string heldToken(const Transferred& t) {
    // The field is a fixed-size array; strnlen keeps the read inside it even when no zero byte
    // ends the text.
    return std::string(t.outcome.holdsToken, strnlen(t.outcome.holdsToken, sizeof t.outcome.holdsToken));
}

std::string outcomeText(const char* field, std::size_t room) { return std::string(field, strnlen(field, room)); }

// The controller's identification, checked against the last backup's.
// false when the machine is refused (its record says why).
bool identified(const Settings& settings, MachineRun& run, Controller& controller, std::string& identification,
                std::optional<Manifest>& last, fs::path& lastFolder, bool check) {
    // Also hands back the last generation's manifest and folder, which readAll later uses to link
    // unchanged files. Without an earlier manifest, or with one that recorded no identification,
    // there is nothing to compare with and the machine is accepted.
    run.state("identifying");
    std::string why;
    if (!controller.identification(identification, why)) {
        refuse(run, "failed", kCallFailed, why + "; nothing sent");
        return false;
    }
    run.record["identification_hex"] = identification;
    // Must run before this run's own manifest is written, or latestGeneration could find the new
    // generation and the identification would be compared with itself.
    lastFolder = latestGeneration(run.folder);
    if (!lastFolder.empty()) last = readManifest(lastFolder, why);
    if (!last || last->identificationHex.empty() ||
        sameIdentity(identification, last->identificationHex, run.machine.identityState))
        return true;
    const std::string text = "its identification " + identityText(identification) + " is not the one its last backup " +
                             textOf(lastFolder) + " recorded, " + identityText(last->identificationHex) +
                             ": another controller on link " + std::to_string(run.machine.link) + "?";
    // A push passes check as true, and a backup, which only reads programs, passes false. So
    // another identification is a warning for a backup and refuses a push, a dry run included,
    // unless --accept-identity is given.
    if (check && !settings.acceptIdentity) {
        refuse(run, "refused", kCallFailed, text + " Nothing sent (--accept-identity sends anyway)");
        return false;
    }
    warn(run, text + (check ? " Accepted (--accept-identity)" : ""));
    return true;
}

bool writeManifest(MachineRun& run, const fs::path& generation, const Reading& reading, const std::string& identification,
                   const std::string& madeBy) {
    Manifest manifest;
    manifest.machine = run.machine.name;
    manifest.link = run.machine.link;
    manifest.time = utcNow();
    manifest.madeBy = madeBy;
    manifest.identificationHex = identification;
    manifest.identityState = run.machine.identityState;
    // A link failure makes this false too, as the programs then left untried are counted in
    // unread.
    manifest.complete = !reading.stopped && reading.unread == 0;
    manifest.programs = reading.held;
    std::string why;
    // Called once readAll is done, so a generation with a manifest is one whose reading has ended,
    // completely or not; latestGeneration passes over folders that have none.
    if (writeFile(generation / "manifest.json", manifestJson(manifest).dump(2) + "\n", why)) return true;
    refuse(run, "failed", kCallFailed, "its manifest cannot be written: " + why);
    return false;
}

// ---- backup ----------------------------------------------------------------------

void backupWork(const Settings& settings, MachineRun& run, Controller& controller) {
    const Machine& machine = run.machine;
    std::string identification;
    std::optional<Manifest> last;
    fs::path lastFolder;
    if (!identified(settings, run, controller, identification, last, lastFolder, false)) return;
    std::string why;
    // Made only after the identification has been read, so a controller that does not answer
    // leaves no empty folder behind.
    const fs::path generation = newGeneration(run.folder, settings.runTime, why);
    if (generation.empty()) return refuse(run, "failed", kCallFailed, why);
    run.record["generation"] = textOf(generation);
    run.state("reading");
    const Reading reading = readAll(run, controller, generation, last ? &*last : nullptr, lastFolder);
    if (!reading.refusal.empty()) {
        // A refusal means that not one program was read, so the folder is taken away again. A
        // partly read generation, by contrast, is kept with a manifest that says so.
        std::error_code ec;
        fs::remove_all(generation, ec);
        return refuse(run, "refused", reading.exit, reading.refusal);
    }
    if (!writeManifest(run, generation, reading, identification, "backup")) return;
    run.generation(generation);
    // Without --pull nothing is loaded and the copying below is skipped; with it, a machine that
    // has no push on record gets a warning after the loop.
    const std::optional<Pushed> pushed = settings.pull ? readPushed(run.folder) : std::nullopt;
    unsigned pulled = 0;
    for (const Held& held : reading.held) {
        Json record;
        held.target.put(record);
        const std::string head = machine.name + " " + held.target.label() + ": ";
        if (!held.present) {
            record["action"] = "missing";
            record["detail"] = held.missing;
            run.line(head + "not read: " + held.missing);
            run.programs.push_back(record);
            continue;
        }
        record["action"] = "read";
        record["bytes"] = held.size;
        record["sha256_controller"] = held.sha256;
        record["file"] = textOf(generation / pathOf(held.target.fileName()));
        std::string line = head + std::to_string(held.size) + " bytes";
        // Changed at the machine since the last push, or new there: a copy in incoming/.
        if (pushed) {
            const auto base = pushed->programs.find(held.target.fileName());
            // Compared with what the last push left on the controller, not with the master, so a
            // program whose master alone has changed since is not copied.
            if (base == pushed->programs.end() || base->second.sha256 != held.sha256) {
                const fs::path incoming = run.folder / "incoming";
                std::error_code ec;
                fs::create_directories(incoming, ec);
                const fs::path copy = incoming / pathOf(held.target.fileName());
                // A failed copy is a warning only: the program is already in the generation, and
                // the backup's result does not depend on the copy.
                if (writeFile(copy, std::string(held.bytes.begin(), held.bytes.end()), why)) {
                    record["pulled"] = textOf(copy);
                    line += ", changed at the machine since the last push: copied to " + textOf(copy);
                    ++pulled;
                } else {
                    warn(run, "the copy of " + held.target.describe() + " for incoming/ cannot be written: " + why);
                }
            }
        }
        run.line(line);
        run.programs.push_back(record);
    }
    if (settings.pull && !pushed) warn(run, "no push recorded in " + textOf(run.folder / "pushed.json") + ": nothing to pull");
    const std::size_t read = reading.held.size() - reading.unread;
    std::string summary = machine.name + ": " + std::to_string(read) + (read == 1 ? " program" : " programs") +
                          " in " + textOf(generation);
    if (reading.unread > 0) summary += ", " + std::to_string(reading.unread) + " not read";
    if (pulled > 0) summary += ", " + std::to_string(pulled) + " pulled into incoming/";
    run.line(summary);
    // When a stop and failed reads both happened, the stop is what gets reported.
    if (reading.stopped) {
        run.record["result"] = "stopped";
        run.exit = interrupt::exitCode();
        run.state("stopped");
    } else if (reading.unread > 0) {
        run.record["result"] = "incomplete";
        run.exit = kCallFailed;
        run.state("incomplete");
    } else {
        run.state("done");
    }
}

// ---- compare ---------------------------------------------------------------------

void compareWork(const Settings& settings, MachineRun& run, Controller& controller) {
    const Machine& machine = run.machine;
    Source source;
    // Against a backup, the generation takes the masters' place, so "master" in the results then
    // stands for what the controller held at that time.
    if (settings.againstBackup) {
        const fs::path latest = latestGeneration(run.folder);
        if (latest.empty())
            return refuse(run, "refused", kUsage, "no backup generation in " + textOf(run.folder) + " to compare with");
        source = generationSource(run, latest);
        run.record["against"] = textOf(latest);
    } else {
        source = mastersSource(settings, run);
        run.record["against"] = textOf(source.folder);
    }
    if (!source.problem.empty()) return refuse(run, "refused", source.exit, source.problem);
    // The programs are read into a temporary folder that goes when the function returns, so a
    // comparison leaves no generation in the machine's folder.
    Scratch scratch;
    if (scratch.path().empty()) return refuse(run, "failed", kCallFailed, "no private temporary folder can be made");
    run.state("reading");
    // No earlier manifest is passed, so no hard links are made for files that are about to be
    // removed.
    const Reading reading = readAll(run, controller, scratch.path(), nullptr, {});
    if (!reading.refusal.empty()) return refuse(run, "refused", reading.exit, reading.refusal);
    // The last push is the base with --against-backup as well. On a machine without one, each
    // program whose contents differ comes out as plain differs.
    const Plan plan = planOf(run, reading, source, readPushed(run.folder));
    if (!plan.problem.empty()) return refuse(run, "refused", kUsage, plan.problem);
    unsigned differ = 0;
    unsigned same = 0;
    for (const auto& [target, step] : plan.steps) {
        // There are three groups: same, unread and the rest. A program found on one side only
        // counts as differing, and one that was not read counts in neither number.
        const std::string state = step.compared.state;
        if (state == "same") ++same;
        else if (state != "unread") ++differ;
        run.line(machine.name + " " + target.label() + ": " + step.compared.words +
                 (step.compared.difference.empty() ? "" : "; " + step.compared.difference));
        run.programs.push_back(step.record);
    }
    run.line(machine.name + ": " + std::to_string(same) + " the same, " + std::to_string(differ) + " differ" +
             (reading.unread > 0 ? ", " + std::to_string(reading.unread) + " not read" : ""));
    // The order sets which result wins: a stop over a failed read, and that over differences,
    // since the counts are not final while programs are missing. Only a full reading yields same
    // or differs.
    if (reading.stopped) {
        run.record["result"] = "stopped";
        run.exit = interrupt::exitCode();
    } else if (reading.unread > 0) {
        run.record["result"] = "incomplete";
        run.exit = kCallFailed;
    } else {
        run.record["result"] = differ > 0 ? "differs" : "same";
        run.exit = differ > 0 ? kDiffers : kSuccess;
    }
    run.state(run.record["result"].get<std::string>());
}

// ---- push ------------------------------------------------------------------------

class Pusher {
public:
    // The references are kept for the object's life, so settings, run and controller must outlive
    // it; pushWork uses it as a temporary for one call.
    Pusher(const Settings& settings, MachineRun& run, Controller& controller)
        : settings_(settings), run_(run), controller_(controller), undo_(!settings.undo.empty()) {}

    // Runs in a fixed order: find the masters, check the identification, back up what is covered,
    // plan, decide, ask about deletions, send, report. Each return before send() leaves the
    // controller's programs as they were. The generation must be complete before the first program
    // is changed, because a rollback and a later undo take their files from it.
    void work() {
        const Machine& machine = run_.machine;
        // An undo is a push whose masters are the files of a generation. From here on undo_
        // changes only some choices, such as not holding back for edits and not asking about
        // deletions.
        const Source source = undo_ ? generationSource(run_, undoFolder()) : mastersSource(settings_, run_);
        if (!source.problem.empty()) return refuse(run_, "refused", source.exit, source.problem);
        run_.record[undo_ ? "undoing" : "masters"] = textOf(source.folder);
        std::string identification;
        std::optional<Manifest> last;
        fs::path lastFolder;
        if (!identified(settings_, run_, controller_, identification, last, lastFolder, true)) return;
        // Everything the controller holds now, first: the generation this push can be undone with.
        Scratch scratch;
        if (scratch.path().empty()) return refuse(run_, "failed", kCallFailed, "no private temporary folder can be made");
        std::string why;
        if (settings_.dryRun) {
            // A dry run reads into the temporary folder, so the code below has a generation_ to
            // work with while the machine's folder gets none.
            generation_ = scratch.path() / "now";
            std::error_code ec;
            fs::create_directory(generation_, ec);
        } else {
            generation_ = newGeneration(run_.folder, settings_.runTime, why);
            if (generation_.empty()) return refuse(run_, "failed", kCallFailed, why + "; nothing sent");
            run_.record["generation"] = textOf(generation_);
        }
        run_.state("backing up");
        const Reading reading = readAll(run_, controller_, generation_, last ? &*last : nullptr, lastFolder);
        if (!reading.refusal.empty()) {
            // A dry run's folder goes with scratch; a real generation has to be removed here, as
            // nothing was read into it.
            if (!settings_.dryRun) {
                std::error_code ec;
                fs::remove_all(generation_, ec);
            }
            return refuse(run_, "refused", reading.exit, reading.refusal + "; nothing sent");
        }
        if (!settings_.dryRun) {
            if (!writeManifest(run_, generation_, reading, identification, undo_ ? "push --undo" : "push")) return;
            run_.generation(generation_);  // complete: what a second Ctrl-C and a deadline name
        }
        if (reading.stopped)
            return refuse(run_, "stopped", interrupt::exitCode(), "stopped while its programs were read; nothing sent");
        // Past this test and the one above, each entry in reading.held is present. So a step
        // without a held copy is a program the controller did not have, and a rollback may delete
        // it.
        if (reading.unread > 0) {
            std::string unread;
            for (const Held& held : reading.held)
                if (!held.present) unread += (unread.empty() ? "" : "; ") + held.target.describe() + ": " + held.missing;
            return refuse(run_, "refused", kCallFailed,
                          "its backup is incomplete (" + unread + "), so nothing could be undone: nothing sent");
        }
        pushed_ = readPushed(run_.folder);
        // plan_ is a member but points into reading, a local of this function, so it must not be
        // used after work() returns.
        plan_ = planOf(run_, reading, source, pushed_);
        if (!plan_.problem.empty()) return refuse(run_, "refused", kUsage, plan_.problem + "; nothing sent");
        // finishPlan comes before refuse, so the record still lists what was planned for each
        // program although nothing was sent.
        if (const Refusal refusal = decide(source); !refusal.detail.empty()) {
            finishPlan();
            return refuse(run_, refusal.result, refusal.exit, refusal.detail);
        }
        // Placed after decide, so a dry run meets the same refusals as a real push, edits and free
        // memory included. It ends before the question about deletions.
        if (settings_.dryRun) {
            run_.record["result"] = "planned";
            run_.state("planned");
            return finishPlan();
        }
        // The question comes before the first download although the deletions come last, so nobody
        // is asked in the middle of a push; a no still lets the downloads go on.
        confirmDeletes();
        send();
        // Must follow send, as it fills in an action only for the programs that send left without
        // one.
        finishPlan();
        record(machine);
    }

private:
    fs::path undoFolder() const {
        const fs::path given = pathOf(settings_.undo);
        // A bare generation name is looked up in each machine's own folder, so one --undo can
        // serve several machines. A path is taken as it is; runCommand has then cut the run down
        // to the one machine it belongs to.
        return generationName(settings_.undo) ? run_.folder / given : given;
    }

    struct Refusal {
        std::string result;
        int exit = kSuccess;
        std::string detail;  // empty: none
    };

    // What to do with each program, and the checks before the first request.
    Refusal decide(const Source& source) {
        // Gives each step its action, then checks edits and free memory. An empty detail in the
        // result means go on; steps that need nothing keep Action::None.
        std::vector<Step*> edited;
        uint64_t bytes = 0;
        uint64_t largest = 0;
        for (auto& [target, step] : plan_.steps) {
            const bool present = step.held != nullptr && step.held->present;
            // Compares with the expected hash, not the master's own, so a program stored with the
            // part-program header rule applied is not sent again each time.
            if (step.hasMaster && (!present || step.held->sha256 != step.expectedSha)) {
                step.action = Step::Action::Send;
                bytes += step.expected.size();
                if (present) largest = std::max<uint64_t>(largest, step.held->size);
                // An undo is meant to replace what is there, so edits hold up an ordinary push
                // only.
                if (step.edited && !undo_) edited.push_back(&step);
            } else if (!step.hasMaster && present && !source.unknown.contains(target.fileName()) &&
                       (undo_ || settings_.deleteExtra)) {
                // Without --delete-extra or an undo, a program that is only on the controller
                // stays. So does one the undone generation could not read, as its lack of a file
                // there does not show that it was absent.
                step.action = Step::Action::Delete;
            }
        }
        if (!edited.empty() && !settings_.overwriteEdits) {
            const std::string text = std::to_string(edited.size()) +
                                     (edited.size() == 1 ? " program was" : " programs were") +
                                     " changed at the machine since the last push (" + listOf(edited) +
                                     "): not overwritten without --overwrite-machine-edits; backup --pull copies "
                                     "them to " + textOf(run_.folder / "incoming");
            if (!settings_.keepGoing) return {"refused", kCallFailed, text + "; nothing sent"};
            // Skipped programs are taken out of bytes, so that the sum covers just what will be
            // sent; finishPlan later records them as skipped.
            for (Step* step : edited) {
                step->action = Step::Action::Skip;
                bytes -= step->expected.size();
            }
            warn(run_, text + "; the others go on (--keep-going)");
        }
        uint32_t free = 0;
        std::string why;
        run_.state("checking");
        // With nothing to send the controller is not asked for its free memory, and no limit
        // applies.
        if (bytes > 0 && !controller_.freeMemory(free, why)) return {"failed", kCallFailed, why + "; nothing sent"};
        run_.record["bytes_to_send"] = bytes;
        if (bytes > 0) {
            run_.record["free_memory"] = free;
            // Asks room for all the bytes to send plus the largest program replaced, without
            // counting on space that replaced programs give up. Sending 3200 bytes over a program
            // of 3000, and a new program of 500, needs 3700 + 3000 = 6700 bytes free; 6699 is
            // refused.
            if (free < bytes + largest)
                return {"refused", kCallFailed,
                        "its free memory, " + std::to_string(free) + " bytes, does not cover the " +
                            std::to_string(bytes) + " to send and the " + std::to_string(largest) +
                            " of the largest program replaced; nothing sent"};
        }
        return {};
    }

    // --delete-extra on a terminal without --yes asks first (off one, the command refused before the run).
    void confirmDeletes() {
        if (undo_ || settings_.yes) return;
        std::vector<Step*> deletes;
        for (auto& [target, step] : plan_.steps)
            if (step.action == Step::Action::Delete) deletes.push_back(&step);
        if (deletes.empty()) return;
        run_.state("asking");
        if (run_.confirm("zel2: " + run_.machine.name + ": delete " + listOf(deletes) +
                         " on the controller (only there, not in the masters)?"))
            return;
        // A no takes back the deletions only; finishPlan then records these programs with the
        // action none.
        for (Step* step : deletes) step->action = Step::Action::None;
        warn(run_, "not confirmed: nothing deleted");
    }

    void send() {
        const Machine& machine = run_.machine;
        // These pointers stay valid: a std::map does not move its elements, and no step is added
        // or removed after planning.
        std::vector<Step*> sends;
        for (auto& [target, step] : plan_.steps)
            if (step.action == Step::Action::Send) sends.push_back(&step);
        run_.state(undo_ ? "putting back" : "sending");
        unsigned done = 0;
        run_.counts(0, static_cast<unsigned>(sends.size()));
        Step* failed = nullptr;
        for (Step* step : sends) {
            // After a stop, or after a failure without --keep-going, the remaining programs are
            // still walked through, so that each has an action in its record.
            if (controller_.stopping() || (failed != nullptr && !settings_.keepGoing)) {
                stopped_ = stopped_ || controller_.stopping();
                step->record["action"] = "not_sent";
                continue;
            }
            const fs::path file = plan_source(*step);
            const Transferred t = controller_.send(step->target, file, undo_);
            run_.counts(++done, static_cast<unsigned>(sends.size()));
            const std::string token = heldToken(t);
            // Success is judged by what the controller holds together with the code. Verified or
            // unverified contents count with ZEL_OK only; contents stored despite an error count
            // with any code and give a warning below.
            const bool holdsNew = t.outcome.holds == ZH_HOLDS_VERIFIED || t.outcome.holds == ZH_HOLDS_UNVERIFIED ||
                                  t.outcome.holds == ZH_HOLDS_STORED_DESPITE_ERROR;
            const bool ok = holdsNew && (t.code == ZEL_OK || t.outcome.holds == ZH_HOLDS_STORED_DESPITE_ERROR);
            // putTransfer and the setting of done must come before savePushed, which reads
            // controller_holds and done to decide what to record for this program.
            putTransfer(*step, t, ok ? "sent" : t.stopped ? "stopped" : "failed");
            journal(*step, t, ok ? "sent" : "failed", token);
            step->done = ok;
            savePushed();
            stopped_ = stopped_ || t.stopped;
            if (ok) {
                step->done = true;
                if (t.outcome.holds == ZH_HOLDS_STORED_DESPITE_ERROR)
                    warn(run_, step->target.describe() + " holds the master whole, though a step failed: " + t.status());
                // The hash of what was sent is set against the one worked out in planOf, since the
                // file may have been saved again in between. The program still counts as sent.
                if (const std::string sent = outcomeText(t.outcome.sentSha256, sizeof t.outcome.sentSha256);
                    !sent.empty() && sent != step->expectedSha)
                    warn(run_, step->target.describe() + ": its master changed while the push ran");
            } else if (!t.stopped) {
                // A stopped transfer does not set failed, so an interrupted push is not rolled
                // back; what was sent so far stays and can be put back from the generation.
                failed = step;
                failures_ = true;
            }
            run_.line(machine.name + " " + step->target.label() + ": " +
                      (ok ? "sent, " + token
                          : (t.stopped ? "stopped, controller holds " : "failed: " + t.status() + "; controller holds ") +
                                (token.empty() ? std::string("unknown") : token)));
        }
        // Only a push without --keep-going that failed and was not stopped is rolled back.
        // Deletions need a run without a failure or a stop, so under --keep-going too nothing is
        // deleted once a program has failed.
        if (failed != nullptr && !settings_.keepGoing && !stopped_) rollBack(sends, failed);
        if (!failures_ && !stopped_) deleteExtras();
    }

    fs::path plan_source(const Step& step) const {
        // Must give the same folder as source.folder in work(), whose files were hashed for the
        // plan.
        return (undo_ ? undoFolder() : settings_.masters.empty() ? run_.folder / "masters" : pathOf(settings_.masters)) /
               pathOf(step.target.fileName());
    }

    // All or nothing: what this push replaced goes back, what it added goes.
    void rollBack(const std::vector<Step*>& sends, const Step* failed) {
        // Goes through the sends in their first order. With A sent, B failed and C not sent, A is
        // put back, B only if its outcome does not already show the old state, and C is left
        // alone.
        run_.state("rolling back");
        unsigned left = 0;
        for (Step* step : sends) {
            // A step that was not sent has no holds_value and reads as 0; it is passed over below
            // in any case, being neither done nor the failed one.
            const uint32_t holds = step->record.value("holds_value", 0u);
            const bool settled = holds == ZH_HOLDS_UNCHANGED || holds == ZH_HOLDS_NOTHING_STORED ||
                                 holds == ZH_HOLDS_RESTORED || holds == ZH_HOLDS_DELETED;
            step->record.erase("holds_value");
            if (!step->done && (step != failed || settled)) continue;
            const bool earlier = step->held != nullptr && step->held->present;
            std::string token;
            std::string why;
            Transferred t;
            if (earlier) {
                // The last argument is true, as it is in an undo: here too the file comes from a
                // generation. Only a verified result counts as restored; anything else keeps the
                // transfer's own token.
                t = controller_.send(step->target, generation_ / pathOf(step->target.fileName()), true);
                token = t.code == ZEL_OK && t.outcome.holds == ZH_HOLDS_VERIFIED ? "restored" : heldToken(t);
                if (token != "restored") why = t.status();
            } else {
                Scratch scratch;
                // The program was not on the controller before the push, so putting things back
                // means deleting it.
                token = controller_.remove(step->target, scratch.path(), why) ? "deleted" : "unknown";
            }
            if (token.empty()) token = "unknown";
            // With done cleared, savePushed goes back to the entry read before the push, since it
            // starts from pushed_ each time and not from what it last wrote.
            step->done = false;
            step->record["action"] = "rolled_back";
            step->record["controller_holds"] = token;
            // Counted without ending the loop, so one program that cannot be put back does not
            // keep the others from it. A count above zero turns the result from rolled_back into
            // failed.
            if (token != "restored" && token != "deleted") {
                ++left;
                step->record["detail"] = "rolling back failed: " + why;
            }
            journal(*step, t, "rolled_back", token);
            savePushed();
            run_.line(run_.machine.name + " " + step->target.label() + ": rolled back, " + token +
                      (why.empty() ? "" : ": " + why));
        }
        rolledBack_ = true;
        rollbackLeft_ = left;
    }

    void deleteExtras() {
        std::vector<Step*> deletes;
        for (auto& [target, step] : plan_.steps)
            if (step.action == Step::Action::Delete) deletes.push_back(&step);
        if (deletes.empty()) return;
        run_.state("deleting");
        Scratch scratch;
        for (Step* step : deletes) {
            // A stop leaves the remaining programs in place and marks them; a failed deletion, in
            // contrast, does not keep the next from being tried.
            if (controller_.stopping()) {
                stopped_ = true;
                step->record["action"] = "not_deleted";
                continue;
            }
            std::string why;
            const bool gone = controller_.remove(step->target, scratch.path(), why);
            step->done = gone;
            step->record["action"] = gone ? "deleted" : "failed";
            step->record["controller_holds"] = gone ? "deleted" : "unknown";
            if (!gone) {
                step->record["detail"] = why;
                // Makes record() report the push as partial, as no rollback follows a failed
                // deletion.
                failures_ = true;
            }
            Transferred none;
            journal(*step, none, gone ? "deleted" : "failed", gone ? "deleted" : "unknown");
            savePushed();
            run_.line(run_.machine.name + " " + step->target.label() + ": " +
                      (gone ? "deleted (backed up in " + textOf(generation_) + ")" : "not deleted: " + why));
        }
    }

    void putTransfer(Step& step, const Transferred& t, const std::string& action) {
        step.record["action"] = action;
        const std::string token = heldToken(t);
        step.record["controller_holds"] = token.empty() ? "unknown" : token;
        // Kept in the record only as a note for rollBack, and erased there or in finishPlan, so it
        // does not reach the output.
        step.record["holds_value"] = t.outcome.holds;
        if (t.code != ZEL_OK) {
            step.record["code"] = t.code;
            step.record["status"] = t.status();
        }
        if (t.attempts > 1) step.record["attempts"] = t.attempts;
        if (const std::string read = outcomeText(t.outcome.readSha256, sizeof t.outcome.readSha256); !read.empty())
            step.record["sha256_after"] = read;
        if (const std::string backup = outcomeText(t.outcome.backupPath, sizeof t.outcome.backupPath); !backup.empty())
            step.record["backup"] = backup;
        if (const std::string intent = outcomeText(t.outcome.intentPath, sizeof t.outcome.intentPath); !intent.empty())
            step.record["intent"] = intent;
        if (!t.log.empty()) step.record["log"] = t.log;
        // The first error code of the push is kept for the machine's record; later ones appear
        // only with their programs. A program stored despite an error sets it too.
        if (t.code != ZEL_OK && code_ == ZEL_OK) code_ = t.code;
    }

    void journal(const Step& step, const Transferred& t, const std::string& action, const std::string& token) {
        Json line;
        line["time"] = utcNow();
        line["user"] = userName();
        line["pc"] = hostName();
        line["command"] = undo_ ? "push --undo" : "push";
        line["machine"] = run_.machine.name;
        line["link"] = run_.machine.link;
        step.target.put(line);
        // Taken from this push's own backup, with null for a program the controller did not have.
        // The line for a rollback carries the same value as the line for the download before it.
        line["sha256_before"] = step.held != nullptr && step.held->present ? Json(step.held->sha256) : Json();
        const std::string after = outcomeText(t.outcome.readSha256, sizeof t.outcome.readSha256);
        // null after a deletion, and also when the transfer gave no hash of a reading, so the
        // journal does not claim contents nobody read back.
        line["sha256_after"] = action == "deleted" ? Json() : after.empty() ? Json() : Json(after);
        line["action"] = action;
        line["outcome"] = token.empty() ? "unknown" : token;
        line["generation"] = textOf(generation_);
        std::string why;
        // A journal that cannot be written gives a warning and no more: the program has been dealt
        // with by now, and the push goes on with the next.
        if (!appendJournal(pathOf(settings_.dir), line, why)) warn(run_, "the journal: " + why);
    }

    // Every program's line in the record, and what the last push now leaves.
    void finishPlan() {
        // Runs for refused and dry-run pushes as well. Steps that got an action from sending,
        // rolling back or deleting are only copied to the output. The others get their planned
        // action, and a line unless the program is the same and this is no dry run.
        for (auto& [target, step] : plan_.steps) {
            step.record.erase("holds_value");
            if (!step.record.contains("action")) {
                const char* planned = step.action == Step::Action::Send     ? "send"
                                      : step.action == Step::Action::Delete ? "delete"
                                      : step.action == Step::Action::Skip   ? "skipped"
                                                                            : "none";
                step.record["action"] = planned;
                if (settings_.dryRun || step.action == Step::Action::Skip || step.compared.words != "same")
                    run_.line(run_.machine.name + " " + target.label() + ": " + step.compared.words +
                              (step.action == Step::Action::Send     ? (settings_.dryRun ? ", would send" : ", not sent")
                               : step.action == Step::Action::Delete ? (settings_.dryRun ? ", would delete" : ", not deleted")
                               : step.action == Step::Action::Skip   ? ", not overwritten"
                                                                     : ""));
            }
            run_.programs.push_back(step.record);
        }
    }

    // An outcome that leaves the controller as it was before the push.
    static bool settledBack(const std::string& token) {
        // An empty token means that no transfer was tried, since putTransfer writes "unknown" when
        // it has none. "unknown" is not in this list, so savePushed then notes what was being
        // sent.
        return token.empty() || token == "unchanged" || token == "nothing_stored" || token == "restored" ||
               token == "deleted";
    }

    // The last push's ground for the next three-way compare: what the controller now holds of each master.
    // Written after each program, so that a process that quits at once leaves it right for those done.
    void savePushed() {
        // Built anew each time from what was loaded before the push and then changed by the steps
        // as they stand now. A step rolled back after an earlier call thus loses its new entry
        // without further work.
        Pushed pushed = pushed_.value_or(Pushed{});
        pushed.time = utcNow();
        pushed.generation = textOf(generation_);
        for (const auto& [target, step] : plan_.steps) {
            const std::string name = target.fileName();
            // Without its entry, the program counts as new for backup --pull if it turns up at the
            // machine again.
            if (step.action == Step::Action::Delete && step.done) {
                pushed.programs.erase(name);
            } else if (step.hasMaster && (step.done || step.compared.words == "same")) {
                // Programs that were the same already are recorded too, which gives them a base
                // although this push did not send them. The sent fields are emptied, as what the
                // controller holds is settled.
                pushed.programs[name] = {step.expectedSha, step.masterSha, "", ""};
            } else if (step.action == Step::Action::Send && !settledBack(step.record.value("controller_holds", "")) &&
                       pushed.programs.contains(name)) {
                // The old hashes stay and what was being sent is put beside them, so planOf can
                // recognise either as left by a push. A program without an entry gets none here.
                pushed.programs[name].sentSha256 = step.expectedSha;
                pushed.programs[name].sentMasterSha256 = step.masterSha;
            }
        }
        std::string why;
        // savePushed runs after each program, so a folder that cannot be written would otherwise
        // give the same warning each time.
        if (!writePushed(run_.folder, pushed, why) && !pushedWarned_) {
            warn(run_, "pushed.json cannot be written: " + why);
            pushedWarned_ = true;
        }
    }

    void record(const Machine& machine) {
        // Needed for a push that sent nothing: the programs found to be the same and the new
        // generation are recorded here.
        savePushed();
        unsigned sent = 0;
        // Counts deletions as well as downloads; steps that were rolled back have done cleared and
        // do not count.
        for (const auto& [target, step] : plan_.steps) sent += step.done ? 1 : 0;
        if (code_ != ZEL_OK) run_.record["code"] = code_;
        std::string summary;
        // The order matters: a rollback comes with failures_ set, so it must be tested first, and
        // a stop goes before both. The exit code is set in each case but the last.
        if (stopped_) {
            run_.record["result"] = "stopped";
            run_.exit = interrupt::exitCode();
            summary = "stopped: " + std::to_string(sent) + " done, each settled; zel2 push --undo " +
                      textOf(generation_) + " puts the machine back";
        } else if (rolledBack_) {
            run_.record["result"] = rollbackLeft_ == 0 ? "rolled_back" : "failed";
            run_.exit = kCallFailed;
            summary = rollbackLeft_ == 0 ? "a program failed, so the push was undone: the machine holds what it held "
                                           "before (" + textOf(generation_) + ")"
                                         : "a program failed, and " + std::to_string(rollbackLeft_) +
                                               " could not be put back: see each; its programs as they were are in " +
                                               textOf(generation_);
        } else if (failures_) {
            run_.record["result"] = "partial";
            run_.exit = kCallFailed;
            summary = "some programs failed (--keep-going): each is as its outcome says; its programs as they were "
                      "are in " + textOf(generation_);
        } else {
            run_.record["result"] = "done";
            const std::string programs = std::to_string(sent) + (sent == 1 ? " program" : " programs");
            if (sent == 0)
                summary = (undo_ ? "nothing to put back, it holds the generation" : "nothing to send, every master is on it") +
                          std::string("; read into ") + textOf(generation_);
            else
                summary = programs + (undo_ ? " put back" : " changed") + ", verified; what it held before is in " +
                          textOf(generation_);
        }
        run_.state(run_.record["result"].get<std::string>() == "rolled_back" ? "rolled back"
                                                                             : run_.record["result"].get<std::string>());
        run_.line(machine.name + ": " + summary);
    }

    const Settings& settings_;
    MachineRun& run_;
    Controller& controller_;
    bool undo_;
    fs::path generation_;
    // As read before anything was sent, and not changed afterwards; savePushed works on copies,
    // which is what lets a rollback return to the old entries.
    std::optional<Pushed> pushed_;
    Plan plan_;
    bool stopped_ = false;
    bool failures_ = false;
    bool rolledBack_ = false;
    unsigned rollbackLeft_ = 0;
    bool pushedWarned_ = false;
    StatusCode code_ = ZEL_OK;
};

void pushWork(const Settings& settings, MachineRun& run, Controller& controller) {
    Pusher(settings, run, controller).work();
}

// ---- The command line ---------------------------------------------------------------

struct Options {
    Settings settings;
    std::string machines;
};

// A fleet command refused before any machine is reached: exit 2.
void refused(Context& c, const std::string& detail) {
    // The text goes to standard error and the JSON record to standard output; the empty machines
    // array keeps the field there for whoever reads the record.
    std::fprintf(stderr, "zel2: %s: %s\n", c.command.c_str(), detail.c_str());
    c.exitCode = kUsage;
    if (!c.json) return;
    Json out = recordHead(c, c.command, ZEL_ERR_ARGUMENT, "refused by the tool, nothing sent");
    out["detail"] = detail;
    out["data"]["machines"] = Json::array();
    writeJson(stdout, out);
}

void runCommand(Context& c, const CLI::App& app, Options& o) {
    // The checks that need no controller come first: machines, terminal, undo and folder. Each
    // refusal returns before runFleet, so the work has not begun on any machine.
    Settings& s = o.settings;
    std::vector<Machine> machines;
    if (!o.machines.empty()) {
        // count() tells a --link given on the command line from a default value, which is no
        // conflict with --machines.
        if (app.get_option("--link")->count() > 0)
            return refused(c, "--link and --machines: the machines file gives each machine's link");
        std::string problem;
        machines = readMachines(o.machines, c.simulator, problem);
        if (!problem.empty()) return refused(c, problem + "; nothing sent");
    } else {
        machines.push_back(linkMachine(c.link, c.simulator));
    }
    // A dry run deletes nothing and --yes answers beforehand; in the other cases confirmDeletes
    // needs a terminal, and its lack is found here, before the backups are made.
    if (s.command == Command::Push && s.deleteExtra && !s.yes && !s.dryRun && !onTerminal())
        return refused(c, "--delete-extra asks before it deletes, and there is no terminal to ask on: give --yes; "
                          "nothing sent, nothing deleted");
    if (!s.undo.empty() && !generationName(s.undo)) {
        // A generation's folder: DIR/<machine>/<time>, that machine alone.
        const fs::path given = pathOf(s.undo);
        const std::string name = textOf(given.filename());
        const std::string machine = textOf(given.parent_path().filename());
        std::error_code ec;
        const auto found = std::find_if(machines.begin(), machines.end(), [&](const Machine& m) { return m.name == machine; });
        // The parent folder must bear a machine's name and also be that machine's folder under
        // DIR: a mill-1 in another shop's folder has the right name but is not equivalent.
        // equivalent returns false on an error too, so a folder that does not exist is refused.
        if (!generationName(name) || found == machines.end() ||
            !fs::equivalent(given.parent_path(), pathOf(s.dir) / pathOf(machine), ec))
            return refused(c, "--undo " + s.undo + ": a generation's name (such as 20270104T013044Z) or its folder " +
                                  "DIR/MACHINE/NAME for one of the machines; nothing sent");
        // Copied first, since found points into machines, which the next line replaces.
        const Machine one = *found;
        machines = {one};
    }
    std::error_code ec;
    // Only a backup makes DIR; for compare and push a mistyped folder is refused by the test that
    // follows.
    if (s.command == Command::Backup) fs::create_directories(pathOf(s.dir), ec);
    if (!fs::is_directory(pathOf(s.dir), ec)) return refused(c, s.dir + " is not a folder");
    // Absolute, so that the journal and the records name the same folders from anywhere.
    s.dir = textOf(fs::absolute(pathOf(s.dir), ec));
    // Taken once for the whole run, so the generations of all its machines bear the same time,
    // apart from a suffix where the name is taken.
    s.runTime = utcStamp();
    // The one Settings object is shared by reference with the work on each machine, which can run
    // at the same time, so it must not change from here on.
    const auto work = [&s](MachineRun& run, Controller& controller) {
        switch (s.command) {
            case Command::Backup: return backupWork(s, run, controller);
            case Command::Compare: return compareWork(s, run, controller);
            case Command::Push: return pushWork(s, run, controller);
        }
    };
    const char* verb = s.command == Command::Backup    ? "backed up"
                       : s.command == Command::Compare ? "compared"
                       : s.dryRun                      ? "planned"
                                                       : "pushed";
    c.exitCode = runFleet(c, s, machines, work, verb);
}

void commonOptions(CLI::App* sub, Options& o) {
    // CLI11 writes the parsed values into o later, through the references given here, so o must
    // still exist when the command line is parsed.
    sub->add_option("DIR", o.settings.dir, "the shop's folder: DIR/<machine>/masters, its backups, the journal")
        ->required();
    sub->add_option("--machines", o.machines, "the machines, a TOML file: [name] tables with link = N (default: "
                                              "--link N, one machine named link-N)")
        ->type_name("FILE");
    addNumber(sub, "--jobs", o.settings.jobs, 1, 1024, "at most N machines at once (default: every one)");
    addNumber(sub, "--retries", o.settings.retries, 0, 10,
              "after a transport failure, a program is settled and sent again up to N times, after 1 s, 4 s, 16 s "
              "(default 2)");
}

}  // namespace
}  // namespace zel2cli::fleet

namespace zel2cli {

void addFleetCommands(CLI::App& app, Context& c) {
    using namespace fleet;
    constexpr const char* kGroup = "A shop's programs";

    // Each command has an Options of its own, so flags given to one do not reach another. The
    // callback's copy of the pointer keeps it alive after this function returns, and runCommand
    // tells the commands apart by the command set here.
    auto backup = std::make_shared<Options>();
    backup->settings.command = Command::Backup;
    CLI::App* b = app.add_subcommand("backup", "read every program of each machine into a new dated generation in DIR");
    b->group(kGroup);
    commonOptions(b, *backup);
    b->add_flag("--pull", backup->settings.pull,
                "copy the programs changed at the machine since the last push to DIR/<machine>/incoming/");
    details(b, std::string("Each program is read byte for byte through the upload sequence into DIR/<machine>/<UTC "
                           "time>/, files unchanged since the last generation hard-linked, and manifest.json is "
                           "written last. A generation is a simulator folder: ZEL2_SIM_DIR=DIR/mill-1/<time> tries it "
                           "at the desk.\n") +
                   kMachines + "\nExample: zel2 backup --machines shop.toml shop");
    // app is captured so that runCommand can ask whether --link was given, as that option belongs
    // to the application and not to this command.
    b->callback([&c, &app, backup] { runCommand(c, app, *backup); });

    auto compare = std::make_shared<Options>();
    compare->settings.command = Command::Compare;
    CLI::App* k = app.add_subcommand("compare", "compare each machine's programs with its masters, three ways");
    k->group(kGroup);
    commonOptions(k, *compare);
    k->add_option("--masters", compare->settings.masters, "one masters folder for every machine")->type_name("FOLDER");
    k->add_flag("--against-backup", compare->settings.againstBackup, "compare with the latest backup generation instead");
    details(k, std::string("Each program is read back and compared byte for byte with its master; the last push is "
                           "the common ground: same, master changed, changed at the machine, both changed, only on "
                           "the controller, only in the folder, with the first differing line of both. Exit 0 when "
                           "all are the same, 4 when some differ, 1 when a read failed, 2 on bad input.\n") +
                   kMachines + "\nExample: zel2 compare --machines shop.toml shop");
    k->callback([&c, &app, compare] { runCommand(c, app, *compare); });

    auto push = std::make_shared<Options>();
    push->settings.command = Command::Push;
    CLI::App* p = app.add_subcommand("push", "put each machine's masters on it, verified, all or nothing per machine");
    p->group(kGroup);
    commonOptions(p, *push);
    p->add_option("--masters", push->settings.masters, "one masters folder for every machine")->type_name("FOLDER");
    p->add_flag("--dry-run", push->settings.dryRun, "list what would be sent, after the checks, and send nothing");
    // Turns off the rollback, and also lets programs edited at the machine be skipped one by one
    // where the whole machine would otherwise be refused.
    p->add_flag("--keep-going", push->settings.keepGoing, "after a failed program, go on with the others");
    p->add_flag("--delete-extra", push->settings.deleteExtra,
                "delete covered programs that are only on the controller, once every download verified");
    p->add_flag("-y,--yes", push->settings.yes, "do not ask before --delete-extra deletes");
    p->add_flag("--overwrite-machine-edits", push->settings.overwriteEdits,
                "overwrite programs changed at the machine since the last push");
    p->add_flag("--accept-identity", push->settings.acceptIdentity,
                "send even when the identification differs from the one the last backup recorded");
    // With --undo the masters folder is not used, and decide deletes and overwrites without
    // --delete-extra or --overwrite-machine-edits.
    p->add_option("--undo", push->settings.undo, "put a generation back: its name, or DIR/<machine>/<name>")
        ->type_name("GENERATION");
    details(p, std::string("A push checks each machine's identification against its last backup's and its free "
                           "memory, writes a backup generation, then downloads every master whose controller copy "
                           "differs or is missing (the download sequence, bytes as they are; form = \"ppp\" takes the "
                           "part-program download), each backed up, verified and settled by the transfer layer. If "
                           "one fails, what the push replaced on that machine is restored from the generation and "
                           "what it added deleted (--keep-going goes on instead). Each program is one line of "
                           "DIR/journal.jsonl. Ctrl-C starts nothing new and settles what is in flight.\n") +
                   kMachines + "\nExample: zel2 push --machines shop.toml shop --dry-run");
    p->callback([&c, &app, push] { runCommand(c, app, *push); });
}

}  // namespace zel2cli
