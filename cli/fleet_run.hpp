// Running a fleet command: one thread per machine (at most --jobs at once),
// each with its own link; a live table on a terminal, or a line per machine
// and program; Ctrl-C; the deadline of a machine that stops answering; and the
// machine's calls to its controller, every transfer through the layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "common.hpp"
#include "fleet.hpp"

namespace zel2cli::fleet {

enum class Command { Backup, Compare, Push };

// What the command line asked for.
struct Settings {
    Command command = Command::Backup;
    std::string dir;       // DIR as given
    std::string masters;   // --masters FOLDER; empty: DIR/<machine>/masters
    unsigned retries = 2;
    unsigned jobs = 0;     // 0: every machine at once
    bool keepGoing = false;
    bool dryRun = false;
    bool deleteExtra = false;
    bool yes = false;
    bool overwriteEdits = false;
    bool acceptIdentity = false;
    bool againstBackup = false;
    bool pull = false;
    std::string undo;      // push --undo GENERATION
    std::string runTime;   // the generation name of this run, the same for every machine
};

// Exit codes of the fleet commands beside the tool's own.
constexpr int kDiffers = 4;
// The worse of two exit codes: 130 and up (a signal), then 3, 2, 1, 4, 0.
int worse(int a, int b);

// One machine's run: what its thread has found and done so far, for the
// table, for a second Ctrl-C, and for the command's record.
class MachineRun {
public:
    MachineRun(const Machine& machine, std::filesystem::path folder) : machine(machine), folder(std::move(folder)) {}

    const Machine machine;
    const std::filesystem::path folder;  // DIR/<machine>

    // The table's view.
    void state(const std::string& text);
    void counts(unsigned done, unsigned total);
    void current(const std::string& text);
    void addBytes(uint64_t bytes);
    // What a second Ctrl-C names: the generation written before anything was
    // sent, and the layer's backup and intent record of the transfer in flight.
    void generation(const std::filesystem::path& path);
    void inFlight(const std::string& backup, const std::string& intent);

    struct View {
        std::string state;
        unsigned done = 0;
        unsigned total = 0;
        uint64_t bytes = 0;
        std::string current;
        std::string generation;
        std::string backup;
        std::string intent;
    };
    View view() const;

    // A line of output for this machine and a program (or the machine alone).
    void line(const std::string& text);
    std::vector<std::string> takeLines();

    // Asks the person at the terminal, through the main thread, which asks
    // once for every machine that waits with a question; true for yes.
    bool confirm(const std::string& question);
    // The main thread's side: the question waiting, empty when none.
    std::string question() const;
    void answer(bool yes);

    // The machine's record (data.machines[]) and exit code, its thread's
    // alone until finished is set.
    Json record = Json::object();
    Json programs = Json::array();
    int exit = 0;
    std::atomic<bool> finished{false};
    std::chrono::steady_clock::time_point started;

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    View view_;
    std::vector<std::string> lines_;
    std::string question_;
    std::optional<bool> answer_;
};

// What one layer call came to.
struct Transferred {
    StatusCode code = ZEL_OK;
    bool absent = false;    // an upload refused with "no such program"
    bool stopped = false;
    Zel2HostOutcome outcome{};
    std::vector<std::string> log;
    unsigned attempts = 1;
    std::string status() const;  // the code in words
};

// The calls to one machine's controller.
class Controller {
public:
    Controller(MachineRun& run, Zel2HostCancelToken& cancel, unsigned retries, unsigned absentStatus = 0x20)
        : run_(run), cancel_(cancel), retries_(retries), absentStatus_(absentStatus) {}

    // The identification as hexadecimal text; false with why.
    bool identification(std::string& hex, std::string& why);
    // The covered numbered programs the directory lists; false with why.
    bool directory(std::vector<uint32_t>& numbers, std::string& why);
    bool freeMemory(uint32_t& free, std::string& why);
    // Reads target into file through the upload sequence.
    Transferred read(const Target& target, const std::filesystem::path& file);
    // Downloads file as target: the machine's form, or the sequence (bytes as they are) when asIs.
    Transferred send(const Target& target, const std::filesystem::path& file, bool asIs);
    // Deletes target; then reads it to be sure that it is gone. false with why.
    bool remove(const Target& target, const std::filesystem::path& scratch, std::string& why);

    bool stopping() const { return __atomic_load_n(&cancel_.level, __ATOMIC_SEQ_CST) != 0 || stopRequested(); }

private:
    Transferred transfer(const Target& target, const std::filesystem::path& file, bool download, bool asIs);
    static bool stopRequested();

    MachineRun& run_;
    Zel2HostCancelToken& cancel_;
    unsigned retries_;
    unsigned absentStatus_;
};

// Whether code is a transport's failure (no controller status, none of the library's own).
bool transportFailure(StatusCode code);

// Runs work(run, controller) for each machine, on threads of their own, until
// every one has finished or passed its deadline; shows the table or the
// lines, and the record in JSON mode; answers the machines' questions. verb
// names the command in the summary. Returns the exit code.
int runFleet(Context& c, const Settings& settings, const std::vector<Machine>& machines,
             const std::function<void(MachineRun&, Controller&)>& work, const char* verb);

// The one stop that every machine's transfers watch.
Zel2HostCancelToken& fleetCancel();

}  // namespace zel2cli::fleet
