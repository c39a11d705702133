// trace replay and trace status: a command (or a script of commands) run
// against the simulator's replay of a trace, and where a replay's position
// file stands. A replay passes only when every line of the trace was
// replayed without a divergence.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../host/files.hpp"
#include "../sim/replay.hpp"
#include "local_files.hpp"
#include "traces.hpp"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves it to the program to declare environ. It stands outside the namespaces so that it
// names the C library's own variable, the one setenv changes.
extern char** environ;
#endif

namespace zel2cli {
namespace {

// Exit codes of trace replay and trace status. A divergence takes precedence: a replay that both
// diverged and has lines left exits 1, not 4.
constexpr int kDiverged = 1;
constexpr int kLinesLeft = 4;

// Changes this process's own environment, which the command started by runCommand then inherits. A
// value already set is overwritten.
void setVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The position file's text, or empty when there is none.
bool readPositions(const std::string& file, zelsim::Positions& positions, bool& found, std::string& problem) {
    std::ifstream in(localPath(file), std::ios::binary);
    // A file that does not open is no error: the result is true with found false and positions
    // untouched, so callers look at found before they use positions. False means the file was
    // opened but did not parse.
    found = static_cast<bool>(in);
    if (!found) return true;
    std::string text;
    // The last read is usually short and fails, yet gcount still tells what it delivered. A file
    // of 5000 bytes arrives as 4096 and then 904; testing the read alone would lose the 904.
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (!zelsim::parsePositions(text, positions, problem)) {
        problem = "the position file \"" + file + "\", " + problem;
        return false;
    }
    return true;
}

// The answer of standing(). When problem is not empty the other two fields may be unfilled or
// partial, so callers test problem first.
struct Standing {
    std::vector<uint32_t> diverged;
    std::map<uint32_t, zelsim::LinesLeft> left;
    std::string problem;
};

// Where a replay of trace stands after positions: diverged links and lines left.
Standing standing(const std::string& trace, const zelsim::Positions& positions) {
    Standing out;
    zelsim::TraceIdentity identity;
    if (!zelsim::identifyTrace(localPath(trace).string(), identity, out.problem)) {
        out.problem = "the trace \"" + trace + "\" " + out.problem;
        return out;
    }
    // Positions only mean something for the trace they were recorded against, so the identities
    // are compared before any line is counted.
    if (!(identity == positions.trace)) {
        out.problem = "the position file belongs to another trace than \"" + trace + "\"";
        return out;
    }
    for (const auto& [link, position] : positions.links)
        if (position.diverged) out.diverged.push_back(link);
    out.left = zelsim::linesLeft(localPath(trace).string(), positions, out.problem);
    return out;
}

// Expects at least one link: {3} gives "the replay diverged on link 3", {1, 4} gives "the replay
// diverged on links 1, 4".
std::string divergedText(const std::vector<uint32_t>& links) {
    std::string text;
    for (const uint32_t link : links) text += (text.empty() ? "" : ", ") + std::to_string(link);
    return "the replay diverged on link" + std::string(links.size() > 1 ? "s " : " ") + text;
}

// Runs the command and waits for its end. The result is its exit code, or -1 when it could not be
// started or waited for. The command must not be empty, since its first element names the program;
// the required COMMAND option sees to that.
int runCommand(const std::vector<std::string>& command) {
#if defined(_WIN32)
    // The arguments quoted as the runtime's own parser reads them back.
    std::vector<std::string> quoted;
    for (const std::string& argument : command) {
        std::string text = "\"";
        // Backslashes are held back until the character after them is known, because they need
        // doubling only before a quote.
        std::size_t slashes = 0;
        for (const char ch : argument) {
            if (ch == '\\') {
                ++slashes;
                continue;
            }
            // Before a quote the held backslashes are doubled and one more escapes the quote
            // itself, so one backslash and a quote become three backslashes and a quote. Before
            // any other character they go out as they were.
            text.append(ch == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            text += ch;
        }
        // Backslashes at the end stand before the closing quote added next, so they are doubled
        // too; otherwise the last one would escape that quote and the next argument would run into
        // this one.
        text.append(slashes * 2, '\\');
        quoted.push_back(text + "\"");
    }
    std::vector<const char*> argv;
    // The pointers lead into the strings of quoted, which is complete by now. Adding to it after
    // this loop could move the strings and leave the pointers dangling.
    for (const std::string& argument : quoted) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const intptr_t status = _spawnvp(_P_WAIT, command.front().c_str(), argv.data());
    return status < 0 ? -1 : static_cast<int>(status);
#else
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Text still buffered here is written first, so that it comes before the command's own output.
    std::fflush(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal to this process can interrupt the wait while the command still runs; only other
    // errors give up.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A command ended by a signal is reported as shells do it, as 128 plus the signal's number:
    // signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

// Shared by both commands: replay reads trace, timing and command, status reads trace and
// positions.
struct ReplayOptions {
    std::string trace;
    bool timing = false;
    std::vector<std::string> command;
    std::string positions;
};

int replay(const Context& c, const ReplayOptions& options) {
    // The trace is identified before anything runs, so an unreadable one is reported without the
    // command having had any effect.
    zelsim::TraceIdentity identity;
    std::string problem;
    if (!zelsim::identifyTrace(localPath(options.trace).string(), identity, problem)) {
        std::fprintf(stderr, "zel2: trace replay: the trace \"%s\" %s\n", options.trace.c_str(), problem.c_str());
        return kUsage;
    }
    // Holds the position file and must outlive the command and the reading of positions below, so
    // it stays in scope for the whole function.
    zel2host::PrivateFolder folder;
    if (!folder.make(problem)) {
        std::fprintf(stderr, "zel2: trace replay: %s\n", problem.c_str());
        return kUsage;
    }
    const std::string positions = folder.path("positions");
    setVariable("ZEL2_SIM_REPLAY", localPath(options.trace).string());
    setVariable("ZEL2_SIM_REPLAY_POS", positions);
    // Written as "0" too, so that a value inherited from the caller's environment does not switch
    // timing on.
    setVariable("ZEL2_SIM_REPLAY_TIMING", options.timing ? "1" : "0");
    const int status = runCommand(options.command);
    if (status < 0) {
        const std::string problem = "\"" + options.command.front() + "\" cannot be run";
        if (c.json) record(c, "trace replay", ZEL_ERR_LOCAL_FILE, problem, Json::object());
        else std::fprintf(stderr, "zel2: trace replay: %s\n", problem.c_str());
        return kUsage;
    }
    zelsim::Positions at;
    bool found = false;
    if (!readPositions(positions, at, found, problem)) {
        std::fprintf(stderr, "zel2: trace replay: %s\n", problem.c_str());
        return kDiverged;
    }
    // With no position file, nothing recorded a position. Giving the empty positions this trace's
    // identity lets them pass the check in standing(), which then counts the lines left from no
    // progress at all.
    if (!found) at.trace = identity;
    const Standing now = standing(options.trace, at);
    if (!now.problem.empty()) {
        std::fprintf(stderr, "zel2: trace replay: %s\n", now.problem.c_str());
        return kUsage;
    }
    if (c.json) {
        Json data;
        data["trace_file"] = options.trace;
        // The command's own exit code is only reported, here and in the messages; it does not
        // decide the result. A command that exits 3 after every line was replayed still gives 0.
        data["command_exit"] = status;
        data["diverged_links"] = now.diverged;
        data["lines_left"] = Json::array();
        for (const auto& [link, lines] : now.left)
            data["lines_left"].push_back({{"link", link}, {"count", lines.count}, {"first_lines", lines.numbers}});
        // Written before the verdict, so a divergence or lines left still yield a full record with
        // ZEL_OK; the exit code tells them apart.
        record(c, "trace replay", ZEL_OK, "", data);
    }
    if (!now.diverged.empty()) {
        std::fprintf(stderr, "zel2: trace replay: %s (the command exited %d)\n", divergedText(now.diverged).c_str(),
                     status);
        return kDiverged;
    }
    if (!now.left.empty()) {
        std::fprintf(stderr, "zel2: trace replay: lines left unreplayed: %s (the command exited %d)\n",
                     zelsim::linesLeftText(now.left).c_str(), status);
        return kLinesLeft;
    }
    if (!c.quiet) std::fprintf(stderr, "trace replay: every line replayed (the command exited %d)\n", status);
    return kSuccess;
}

int status(const Context& c, const ReplayOptions& options) {
    zelsim::Positions at;
    bool found = false;
    std::string problem;
    if (!readPositions(options.positions, at, found, problem)) {
        std::fprintf(stderr, "zel2: trace status: %s\n", problem.c_str());
        return kUsage;
    }
    if (!found) {
        zelsim::TraceIdentity identity;
        // A failure here needs no message of its own: standing() identifies the same trace again
        // and reports it.
        if (zelsim::identifyTrace(localPath(options.trace).string(), identity, problem)) at.trace = identity;
    }
    const Standing now = standing(options.trace, at);
    if (!now.problem.empty()) {
        std::fprintf(stderr, "zel2: trace status: %s\n", now.problem.c_str());
        return kUsage;
    }
    if (c.json) {
        Json data;
        data["trace_file"] = options.trace;
        data["position_file"] = options.positions;
        data["diverged_links"] = now.diverged;
        data["lines_left"] = Json::array();
        for (const auto& [link, lines] : now.left)
            data["lines_left"].push_back({{"link", link}, {"count", lines.count}, {"first_lines", lines.numbers}});
        record(c, "trace status", ZEL_OK, "", data);
    } else {
        if (!now.diverged.empty()) std::printf("%s\n", divergedText(now.diverged).c_str());
        if (now.left.empty()) std::printf("every line replayed\n");
        else std::printf("lines left: %s\n", zelsim::linesLeftText(now.left).c_str());
    }
    return !now.diverged.empty() ? kDiverged : now.left.empty() ? kSuccess : kLinesLeft;
}

// The tool's own position file, when it replays without one.
std::unique_ptr<zel2host::PrivateFolder> ownFolder;
// Set by replayBegin and read by replayEnd. A non-null ownFolder is the sign that this process
// keeps the position file itself.
std::string ownTrace;

}  // namespace

void replayBegin(bool simulator) {
    const char* trace = std::getenv("ZEL2_SIM_REPLAY");
    const char* positions = std::getenv("ZEL2_SIM_REPLAY_POS");
    // When a position file is already named, as trace replay does for its command, whoever named
    // it accounts for the lines left, and this process leaves the variable alone.
    if (!simulator || trace == nullptr || *trace == '\0' || (positions != nullptr && *positions != '\0')) return;
    auto folder = std::make_unique<zel2host::PrivateFolder>();
    std::string why;
    // Without a folder the run goes on; ownFolder stays null and replayEnd passes the exit code
    // through.
    if (!folder->make(why)) return;
    setVariable("ZEL2_SIM_REPLAY_POS", folder->path("positions"));
    ownTrace = trace;
    ownFolder = std::move(folder);
}

int replayEnd(int exitCode) {
    if (!ownFolder) return exitCode;
    zelsim::Positions at;
    bool found = false;
    std::string problem;
    const std::string positions = ownFolder->path("positions");
    int code = exitCode;
    // A position file that is absent or does not parse leaves the exit code as it was.
    if (readPositions(positions, at, found, problem) && found) {
        // Lines of links that this run never called are left too.
        std::string why;
        const auto left = zelsim::linesLeft(ownTrace, at, why);
        if (!left.empty()) {
            std::fprintf(stderr, "zel2: the replay of \"%s\" ends with lines left unreplayed: %s\n", ownTrace.c_str(),
                         zelsim::linesLeftText(left).c_str());
            // Only a success is replaced: exit 0 with lines left becomes 4, while a run that
            // already failed keeps its own code.
            if (code == kSuccess) code = kLinesLeft;
        }
    }
    // Gives up the private folder, so it comes after the positions are read. A second call would
    // find ownFolder null and return its argument.
    ownFolder.reset();
    return code;
}

void addTraceReplayCommands(CLI::App& trace, Context& c) {
    // The options are bound to fields of this object and filled during parsing, after this
    // function has returned. The callback's copy of the pointer keeps it alive until then; c is
    // held by reference and must outlive the parser.
    auto options = std::make_shared<ReplayOptions>();
    CLI::App* replayCommand =
        trace.add_subcommand("replay", "run a command against the simulator's replay of a trace");
    replayCommand->add_option("TRACE", options->trace, "the trace to replay")->required();
    replayCommand->add_flag("--timing", options->timing, "replies take the traced time");
    replayCommand->add_option("COMMAND", options->command,
                              "after --: the command, such as zel2 --sim iden, or a script of commands")
        ->required();
    details(replayCommand, "The command runs with ZEL2_SIM_REPLAY, ZEL2_SIM_REPLAY_POS (a position file of its own) "
                           "and ZEL2_SIM_REPLAY_TIMING set, so every process it starts replays the next part of the "
                           "trace. Exit 0 when every line was replayed without a divergence, 1 when the replay "
                           "diverged, 4 when lines were left, 2 when the trace does not read or the command cannot be "
                           "run.");
    replayCommand->callback([&c, options] { c.exitCode = replay(c, *options); });

    // An object of its own, so that the TRACE of one subcommand is never written into the other's
    // options.
    auto statusOptions = std::make_shared<ReplayOptions>();
    CLI::App* statusCommand = trace.add_subcommand("status", "where a replay's position file stands");
    statusCommand->add_option("TRACE", statusOptions->trace, "the trace replayed")->required();
    statusCommand->add_option("POSITIONS", statusOptions->positions, "the position file (ZEL2_SIM_REPLAY_POS)")
        ->required();
    details(statusCommand, "Names the links that diverged and the lines left on each link. Exit 0 when every line "
                           "was replayed, 1 when a link diverged, 4 when lines are left.");
    statusCommand->callback([&c, statusOptions] { c.exitCode = status(c, *statusOptions); });
}

}  // namespace zel2cli
