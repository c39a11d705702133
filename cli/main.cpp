// zel2: the command-line tool. Each command makes the library calls that its
// name says over one link and prints the outcome in the library's words.
// Exit codes: 0 success, 1 a call failed, 2 the command line is wrong, 3 no
// transport (or no library) can be loaded, 130 stopped by Ctrl-C, 128 + N
// stopped by another signal N (SIGTERM, SIGHUP).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common.hpp"
#include "families.hpp"
#include "traces.hpp"
#include "progress.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

#ifndef ZEL2_VERSION
#define ZEL2_VERSION "unknown"
#endif

namespace zel2cli {
namespace {

constexpr const char* kDescription =
    "zel2 works with a numerical controller from the command line: it reads and writes its variables, tools and "
    "PLC ladder variables, runs its commands, lists and deletes its programs, and moves part programs between "
    "this PC and the controller. Download means from this PC to the controller; upload means from the controller "
    "to this PC.\n"
    "Programs are numbered, 0 to 16777215. Other files on the controller are named by a designation: three "
    "values, high, middle and low, each 0 to 255, and an optional name, as the controller's own documentation "
    "gives them for its kinds of file.\n"
    "It talks to the "
    "controller through the transport library (travex.dll on Windows, libtravex.so elsewhere): the one the "
    "system's library search finds, or the one --transport or ZEL2_TRANSPORT names. --sim takes the controller "
    "simulator installed with the tool instead.";

constexpr const char* kFooter =
    "Numbers are decimal, or hexadecimal after 0x. Each command takes --help.\n"
    "\n"
    "Data (values, listings, an upload to -) goes to standard output; the result, counts, warnings and progress "
    "go to standard error. With --json, standard output holds one JSON object per command, with the fields that "
    "docs/tools.md and docs/zel2-record.schema.json name. A controller status is the controller's own: with --sim "
    "the tool adds the simulator's meaning, otherwise the controller's documentation tells.\n"
    "\n"
    "Transfers show a bar on standard error when it is a terminal (not with --quiet). Every download first "
    "backs up the controller's copy into the state folder (ZEL2_STATE_DIR, else $XDG_STATE_HOME/zel2 or "
    "~/.local/state/zel2; %LOCALAPPDATA%\\zel2 on Windows), then reads the program back after sending: about "
    "three times the bytes (--no-backup, --no-verify turn each part off). A download that fails or is stopped is "
    "settled by what is read back: the earlier copy stays or is restored, a cut-off copy where there was none is "
    "deleted (--keep-partial keeps it), and nothing is touched on a guess; the outcome names what the controller "
    "holds (verified, unchanged, restored, unknown ...). Ctrl-C, SIGTERM or SIGHUP stop a transfer after the "
    "current segment and settle it; a second one stops without settling, naming the backup and the intent "
    "record that zel2 recover settles later.\n"
    "\n"
    "The transport: --transport PATH, else ZEL2_TRANSPORT (a path, or sim for the simulator), else libtravex.so or "
    "travex.dll as the system's library search finds it; --sim is ZEL2_TRANSPORT=sim. The library binds only to a "
    "transport whose SONAME is libtravex.so (Linux), or whose file is named travex.dll (Windows). status and help "
    "need no transport.\n"
    "\n"
    "Exit codes: 0 success, 1 a call failed (a download that reads back otherwise included), 2 the command line "
    "is wrong, 3 the transport cannot be loaded (the "
    "message says what was tried: install the controller's transport, give --transport PATH, or try the simulator "
    "with --sim), 130 stopped by Ctrl-C, 128 + N stopped by signal N (143 SIGTERM, 129 SIGHUP).\n"
    "\n"
    "The simulator keeps its programs as plain files in the folder ZEL2_SIM_DIR names, by default zel2-sim in the "
    "user's state folder: $XDG_STATE_HOME/zel2-sim or ~/.local/state/zel2-sim, and %LOCALAPPDATA%\\zel2-sim on "
    "Windows. Give processes that run at once a folder each. zel2 help names the folder in use.";

// The simulator's folder as it would be chosen now, and the variable that
// names it (empty when it is not named by one).
struct SimulatorFolder {
    std::string path;
    std::string variable;
};

SimulatorFolder simulatorFolder() {
    const auto set = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    std::error_code ec;
    if (const char* folder = set("ZEL2_SIM_DIR")) return {std::filesystem::absolute(folder, ec).string(), "ZEL2_SIM_DIR"};
#if defined(_WIN32)
    if (const char* local = set("LOCALAPPDATA")) return {(std::filesystem::path(local) / "zel2-sim").string(), ""};
#else
    if (const char* state = set("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return {(std::filesystem::path(state) / "zel2-sim").string(), ""};
    if (const char* home = set("HOME")) return {(std::filesystem::path(home) / ".local/state/zel2-sim").string(), ""};
#endif
    return {};
}

// A command's longer text as the help shows it: each paragraph (a line of
// the text as written) wrapped to width, except an "Example:" line, which
// stays whole so that it can be copied.
std::string layOut(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string paragraph = text.substr(at, end - at);
        if (!out.empty()) out += '\n';
        out += paragraph.rfind("Example:", 0) == 0 ? paragraph : wrap(paragraph, width);
        at = end + 1;
    }
    return out;
}

// A folder ZEL2_SIM_DIR names that the simulator could not use: why, or
// empty. A folder that does not exist yet is made at the first write, so its
// parent must be a folder already: a mistyped path is not made up.
std::string unusableFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (std::filesystem::is_directory(status)) return "";
    if (std::filesystem::is_regular_file(status)) return "it is a file, not a folder";
    if (std::filesystem::exists(status)) return "it is not a folder";
    const std::filesystem::path parent = folder.parent_path();
    const auto above = std::filesystem::status(parent, ec);
    if (!std::filesystem::exists(above))
        return "it does not exist, nor does the folder " + shown(parent.string()) + " it would be made in";
    if (!std::filesystem::is_directory(above)) return shown(parent.string()) + ", where it would be made, is not a folder";
    return "";
}

// With the simulator as the transport, a ZEL2_SIM_DIR it cannot use is the
// tool's setup failure, told before the first request (the simulator itself
// could only fail each request). A replay uses no folder.
void checkSimulatorFolder() {
    const char* folder = std::getenv("ZEL2_SIM_DIR");
    const char* replay = std::getenv("ZEL2_SIM_REPLAY");
    if (folder == nullptr || *folder == '\0' || (replay != nullptr && *replay != '\0')) return;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (const std::string why = unusableFolder(path); !why.empty())
        throw TransportUnavailable("the simulator's folder " + shown(path.string()) +
                                       " (ZEL2_SIM_DIR) cannot be used: " + why +
                                       "; set ZEL2_SIM_DIR to a folder, or leave it unset",
                                   path.string());
}

// The help's layout: CLI11's, with the text below the options laid out as above.
class Layout : public CLI::Formatter {
public:
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        return footer.empty() ? std::string() : layOut(footer, 78) + "\n\n";
    }
};

// The help's layout, shared by every command.
const std::shared_ptr<CLI::Formatter>& formatter() {
    static const std::shared_ptr<CLI::Formatter> shared = [] {
        auto made = std::make_shared<Layout>();
        made->column_width(24);
        made->label("SUBCOMMAND", "COMMAND");
        made->label("SUBCOMMANDS", "COMMANDS");
        return made;
    }();
    return shared;
}

// "zel2 download" for the download subcommand.
std::string commandPath(const CLI::App* app) {
    std::string path = app->get_name();
    for (const CLI::App* parent = app->get_parent(); parent != nullptr; parent = parent->get_parent())
        path = parent->get_name() + " " + path;
    return path;
}

// The subcommand the parse reached last.
const CLI::App* reached(const CLI::App* app) {
    for (const CLI::App* sub : app->get_subcommands()) return reached(sub);
    return app;
}
// The same, for setting one of its options.
CLI::App* reachedToSet(CLI::App* app) {
    for (CLI::App* sub : app->get_subcommands()) return reachedToSet(sub);
    return app;
}

// A command's usage, "zel2 download [OPTIONS] N FILE", on one line.
std::string usageLine(const CLI::App* sub) {
    std::string usage = formatter()->make_usage(sub, commandPath(sub));
    if (usage.rfind("Usage: ", 0) == 0) usage.erase(0, 7);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return usage;
}

// Every command that does something, with its usage line, its description and
// its details indented below; a blank line after each.
void listCommands(const CLI::App* app, std::string& out) {
    for (const CLI::App* sub : app->get_subcommands({})) {
        if (sub->get_name() == "help") continue;
        if (!sub->get_subcommands({}).empty()) {
            listCommands(sub, out);
            continue;
        }
        out += usageLine(sub) + "\n";
        std::string text = wrap(sub->get_description(), 74);
        if (!sub->get_footer().empty()) text += "\n" + layOut(sub->get_footer(), 74);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) out += "    " + text.substr(at, end - at) + "\n";
            at = end + 1;
        }
        out += "\n";
    }
}

// The edit distance of two words, for "did you mean".
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The nearest of the names to word, when it is near enough to be a slip.
std::string nearest(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& name : names) {
        const std::size_t d = distance(word, name);
        if (d < bestDistance || (d == bestDistance && best.empty() && name.rfind(word, 0) == 0)) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

std::vector<std::string> commandNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app->get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

std::vector<std::string> optionNames(const CLI::App* where, const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* scope : {where, static_cast<const CLI::App*>(&app)})
        for (const CLI::Option* option : scope->get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        }
    return names;
}

std::string suggestion(const std::string& nearestName) {
    return nearestName.empty() ? "" : "; did you mean '" + nearestName + "'?";
}

// Every command that does something, with the names of its arguments and
// options (the docs check reads them), its usage, its description and the
// paragraphs below (the man page is made from them), for help --all in JSON.
void commandList(const CLI::App* app, Json& out) {
    for (const CLI::App* sub : app->get_subcommands({})) {
        if (!sub->get_subcommands({}).empty()) {
            commandList(sub, out);
            continue;
        }
        Json arguments = Json::array();
        Json options = Json::array();
        for (const CLI::Option* option : sub->get_options()) {
            if (option->get_lnames().empty() && option->get_snames().empty()) arguments.push_back(option->get_name());
            else
                for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
        }
        Json paragraphs = Json::array();
        const std::string footer = sub->get_footer();
        for (std::size_t at = 0; !footer.empty() && at <= footer.size();) {
            std::size_t end = footer.find('\n', at);
            if (end == std::string::npos) end = footer.size();
            if (end > at) paragraphs.push_back(footer.substr(at, end - at));
            at = end + 1;
        }
        out.push_back({{"name", commandPath(sub).substr(5)}, {"arguments", arguments}, {"options", options},
                       {"usage", usageLine(sub)}, {"description", sub->get_description()}, {"paragraphs", paragraphs}});
    }
}

int usageError(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* where = reached(&app);
    std::string reason = error.what();
    // A global option's fault is the tool's, wherever it stood: its usage, not the command's, names it.
    const auto end = reason.find_first_of(": ");
    if (where != &app && end != std::string::npos && reason.rfind("-", 0) == 0) {
        const std::string name = reason.substr(0, end);
        if (where->get_option_no_throw(name) == nullptr && app.get_option_no_throw(name) != nullptr) where = &app;
    }
    // Arguments left over: CLI11 lists them last first, so the first one given is the last word.
    for (const std::string extra : {"The following argument was not expected: ",
                                    "The following arguments were not expected: "}) {
        if (reason.rfind(extra, 0) != 0) continue;
        std::string words = reason.substr(extra.size());
        const std::string first = words.substr(words.rfind(' ') == std::string::npos ? 0 : words.rfind(' ') + 1);
        if (first.rfind("-", 0) == 0 && first.size() > 1) {
            const std::string name = first.substr(0, first.find('='));
            const std::string closest = nearest(name, optionNames(where, app));
            // The command's own option given before the command's name.
            if (closest == name)
                reason = "the option " + name + " goes after the command's name: " + commandPath(where) + " " + name +
                         " ...";
            else
                reason = "unknown option " + first + suggestion(closest);
        }
        else if (!where->get_subcommands({}).empty())
            reason = "unknown command " + first + suggestion(nearest(first, commandNames(where)));
        else
            reason = (extra.find("arguments") != std::string::npos ? "these arguments were not expected: "
                                                                     : "this argument was not expected: ") + words;
        break;
    }
    if (const auto missing = reason.find(": 1 required "); missing != std::string::npos && reason.ends_with(" missing"))
        reason = reason.substr(0, missing) + " needs a value";
    if (reason == "A subcommand is required") {
        reason = "needs one of:";
        for (const CLI::App* sub : where->get_subcommands({})) reason += " " + sub->get_name();
        const std::vector<std::string> left = where->remaining();
        if (!left.empty()) reason += "; not " + left.front() + suggestion(nearest(left.front(), commandNames(where)));
    }
    std::fflush(stdout);
    std::fprintf(stderr, "zel2: %s%s\n", where == &app ? "" : (commandPath(where).substr(5) + ": ").c_str(),
                 reason.c_str());
    std::fprintf(stderr, "%s", formatter()->make_usage(where, commandPath(where)).c_str());
    std::fprintf(stderr, "(%s --help says more)\n", commandPath(where).c_str());
    return kUsage;
}

// A command's arguments as given, by name: positionals by their name in
// lower case, options by their long name with "_" for "-"; numbers as
// numbers, flags as true, repeated values as arrays.
Json argumentsOf(const CLI::App* command) {
    Json args = Json::object();
    for (const CLI::Option* option : command->get_options()) {
        if (option->count() == 0) continue;
        std::string name = option->get_lnames().empty() ? option->get_name() : option->get_lnames().front();
        if (name == "help") continue;
        for (char& ch : name) ch = ch == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto value = [](const std::string& text) -> Json {
            int64_t number = 0;
            if (readNumber(text, number)) return number;
            return text;
        };
        const std::vector<std::string> results = option->results();
        if (option->get_type_name().empty() && results.size() == 1 && results.front() == "true") args[name] = true;
        else if (option->get_items_expected_max() > 1 || results.size() > 1) {
            Json list = Json::array();
            for (const std::string& text : results) list.push_back(value(text));
            args[name] = list;
        } else args[name] = results.empty() ? Json() : value(results.front());
    }
    return args;
}

// The transport or the library cannot be loaded: one message, and in JSON
// mode the command's record, whose code is null as no call was made.
int noTransport(const Context& c, const std::string& command, const TransportUnavailable& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "zel2: %s\n", error.what());
    if (c.json) {
        Json out = recordHead(c, c.command.empty() ? command : c.command, nullptr, "no transport");
        out["detail"] = error.what();
        out["data"]["tried"] = error.tried();
        writeJson(stdout, out);
    }
    return kNoTransport;
}

// The arguments in UTF-8. On Windows they come from the wide command line,
// so that a name outside the ANSI code page reaches the transfer layer whole.
std::vector<std::string> argumentsIn(int argc, char** argv) {
    std::vector<std::string> arguments;
#if defined(_WIN32)
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
            if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
            arguments.push_back(std::move(text));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

int run(int argc, char** argv) {
    Context c;
    CLI::App app(wrap(kDescription) + "\n", "zel2");
    app.fallthrough();
    // Paths begin with "/" under Wine and in MSYS shells: never options.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    app.formatter(formatter());
    addNumber(&app, "--link", c.link, 0, 0xFFFFFFFFLL, "the link handed to every call (default 0)");
    app.add_flag("--json", c.json, "print one JSON object per command on standard output");
    app.add_flag("-q,--quiet", c.quiet, "no progress, notes or success lines on standard error");
    app.add_flag("-v,--verbose", c.verbose, "show each library call, its arguments and its result on standard error");
    std::string progress = "auto";
    app.add_option("--progress", progress, "auto (a bar on a terminal), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->type_name("WHEN")
        ->each([&c](const std::string& when) {
            c.progress = when == "always" ? ProgressMode::Always : when == "never" ? ProgressMode::Never
                                                                                   : ProgressMode::Automatic;
        });
    TransportChoice& transport = transportChoice();
    CLI::Option* transportPath =
        app.add_option("--transport", transport.path, "the transport library to load (default: ZEL2_TRANSPORT, "
                                                      "else the system's)")
            ->type_name("PATH")
            ->check(CLI::Validator(
                [](std::string& text) { return text.empty() ? std::string("needs a path") : std::string(); }, ""));
    CLI::Option* simulatorFlag =
        app.add_flag("--sim", transport.simulator,
                     "the controller simulator installed with the tool as the transport; before trace show or trace "
                     "diff, the same as their own --sim: add the simulator's meanings")
            ->excludes(transportPath);
    app.set_version_flag("--version", std::string("zel2 ") + ZEL2_VERSION, "print the version and exit");

    addControllerCommands(app, c);
    addObjectCommands(app, c);
    addAccessorCommands(app, c);
    addLadderListCommands(app, c);
    addDirectoryCommands(app, c);
    addFileCommands(app, c);
    addBlockCommands(app, c);
    addTransferCommands(app, c);
    addPartProgramCommands(app, c);
    addSequenceCommands(app, c);
    addStatusCommands(app, c);
    addTraceCommands(app, c);
    addFleetCommands(app, c);
    app.footer(kFooter);
    bool all = false;
    CLI::App* help = app.add_subcommand("help", "this help, and the simulator's folder");
    help->group("Help")->add_flag("--all", all, "list every command with its arguments and what it does");
    help->callback([&app, &c, &all] {
        const SimulatorFolder folder = simulatorFolder();
        std::string text;
        if (all) {
            listCommands(&app, text);
        } else {
            text = formatter()->make_help(&app, "zel2", CLI::AppFormatMode::Normal);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            text += "\n\nThe simulator's folder now: ";
            if (folder.path.empty()) text += "none: set ZEL2_SIM_DIR";
            else text += folder.path + (folder.variable.empty() ? "" : " (" + folder.variable + ")");
            text += "\n";
        }
        if (c.json) {
            Json out = recordHead(c, "help", ZEL_OK, statusText(ZEL_OK));
            out["data"]["simulator_folder"] = folder.path;
            if (!folder.variable.empty()) out["data"]["simulator_folder_from"] = folder.variable;
            out["data"]["text"] = text;
            if (all) {
                Json commands = Json::array();
                commandList(&app, commands);
                out["data"]["commands"] = commands;
            }
            writeJson(stdout, out);
        } else {
            std::printf("%s", text.c_str());
        }
        c.exitCode = kSuccess;
    });

    // Before any command runs: its name and arguments for the JSON record.
    app.parse_complete_callback([&app, &c, &transport, simulatorFlag] {
        // The simulator as the transport: --sim, or ZEL2_TRANSPORT=sim when no path is given.
        const char* variable = std::getenv("ZEL2_TRANSPORT");
        c.simulator = transport.simulator ||
                      (transport.path.empty() && variable != nullptr && std::string(variable) == "sim");
        const CLI::App* command = reached(&app);
        if (command == &app) return;
        c.command = commandPath(command).substr(5);
        // A command that sends nothing but has a --sim of its own (trace show, trace diff) takes
        // zel2 --sim as that flag, so that the switch means the same on either side of its name.
        if (CLI::Option* own = reachedToSet(&app)->get_option_no_throw("--sim");
            own != nullptr && own != simulatorFlag && simulatorFlag->count() > 0 && own->count() == 0) {
            own->add_result("true");
            own->run_callback();
        }
        c.args = argumentsOf(command);
        // The transport is loaded before the command does anything (a part
        // folder, a local copy, a bar), so that exit 3 leaves nothing behind.
        setVerbose(c.verbose);
        // help, status and the trace commands need no transport.
        if (c.command != "help" && c.command != "status" && c.command.rfind("trace ", 0) != 0) {
            replayBegin(c.simulator);
            if (c.simulator) checkSimulatorFolder();
            (void)zel();
        }
    });

    interrupt::install();
    // CLI11 takes the arguments last first, the program's name left out.
    std::vector<std::string> arguments = argumentsIn(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        return usageError(app, error);
    } catch (const TransportUnavailable& error) {
        return noTransport(c, commandPath(reached(&app)).substr(5), error);
    }
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr, "zel2: no command given\n%s(zel2 --help lists the commands)\n",
                     formatter()->make_usage(&app, "zel2").c_str());
        return kUsage;
    }
    return replayEnd(c.exitCode);
}

}  // namespace
}  // namespace zel2cli

int main(int argc, char** argv) {
    int code = zel2cli::kCallFailed;
    try {
        code = zel2cli::run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zel2: %s\n", error.what());
        return zel2cli::kCallFailed;
    }
    // SIGPIPE is ignored, so a closed or full standard output shows here as
    // a write error: no success is reported for data that went nowhere.
    if (const std::string problem = zel2cli::standardOutputProblem(); !problem.empty()) {
        std::fprintf(stderr, "zel2: standard output%s%s\n", problem == "closed" ? " " : ": ", problem.c_str());
        if (code == zel2cli::kSuccess) code = zel2cli::kCallFailed;
    }
    return code;
}
