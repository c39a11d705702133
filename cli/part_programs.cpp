// The part-program downloads: with resending, a start position and long
// segments; the script download of several files into one sequence; and the
// multi-program download.
#include <cstdio>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "families.hpp"
#include "help_texts.hpp"
#include "local_files.hpp"
#include "progress.hpp"
#include "safe_transfer.hpp"
#include "transfers/mpx_rule.hpp"

namespace zel2cli {
namespace {

// Builds three download commands that share one path: parsed Options become a TransferCommand,
// which says what to report and guard, and a Zel2HostTransfer, which says what to send, and
// runDownload takes both along with the safety options. transferOf fills the fields common to the
// forms, and each command function adds its own. The transfer borrows C strings from Options, so
// Options sits in a shared_ptr held by the parse callback and outlasts the call. The script
// command also redirects standard error while its download runs.
constexpr const char* kGroup = "Part-program downloads";
// These two lengths feed the header guard in downloadPpp and downloadScript. The help texts below
// repeat 122 and 975 as literals and must be kept in step.
constexpr uint64_t kShortChunk = 122;
constexpr uint64_t kLongChunk = 975;

// One struct serves all three commands, and each registers just the options it needs; the others
// keep these defaults. The script command fills files, the other two fill file.
struct Options {
    uint32_t program = 0;
    uint32_t second = 0;
    std::vector<std::string> files;
    std::string file;
    uint32_t start = 0;
    // Says that --start was typed, whatever its value: --start 0 still picks an export that takes
    // a start position.
    bool started = false;
    bool longSegments = false;
    uint32_t maxResends = 3;
    uint32_t timeout = 0;
    // Tells --timeout 0 from no --timeout, which timeout alone cannot do.
    bool timed = false;
    bool force = false;
    Safety safety;
};

// For the two commands that set headerGuard. download-mpx sets none, so it takes the safety
// options without --force.
void addGuards(CLI::App* sub, Options& o) {
    addSafetyOptions(sub, o.safety);
    sub->add_flag("--force", o.force, "send even when segment 1 would leave out more than a \"%\" header line");
}

void addResends(CLI::App* sub, Options& o) {
    addNumber(sub, "--max-resends", o.maxResends, 1, 0xFFFFFFFFLL,
              "send a segment the controller asks for again at most this often in a row, 1 to 4294967295, then "
              "abort (default 3)");
}

// The init call comes first so that it cannot overwrite the fields set after it. The path points
// into o.file, so o must stay alive and unchanged until the transfer is done.
Zel2HostTransfer transferOf(uint32_t form, const Options& o) {
    Zel2HostTransfer transfer{};
    host().Zel2HostTransferInit(&transfer);
    transfer.form = form;
    transfer.program = o.program;
    transfer.second = o.second;
    transfer.resends = o.maxResends;
    transfer.path = o.file.c_str();
    return transfer;
}

// ---- Part-program download ---------------------------------------------------------

struct Variant {
    const char* exportName;
    bool start;
    bool longSegments;
    uint32_t form;
};

// One row for each combination of start and longSegments, so the search in downloadPpp finds
// exactly one match: --long without --start gives DownLoadPPPFileHSL.
constexpr Variant kVariants[] = {
    {"DownLoadPPPFile", false, false, ZH_FORM_PPP},
    {"DownLoadPPPFile2", true, false, ZH_FORM_PPP2},
    {"DownLoadPPPFileHSL", false, true, ZH_FORM_PPP_HSL},
    {"DownLoadPPPFileHSL2", true, true, ZH_FORM_PPP_HSL2},
};

void downloadPpp(Context& c, const Options& o) {
    const Variant* variant = &kVariants[0];
    for (const Variant& v : kVariants)
        if (v.start == o.started && v.longSegments == o.longSegments) variant = &v;
    TransferCommand command;
    command.what = "download-ppp " + typed(o.program);
    command.subject = programName(o.program);
    command.exportName = variant->exportName;
    command.file = o.file;
    putText(command.data, "file", o.file);
    command.headerGuard = true;
    // The guard has to judge the same bytes that go out as segment 1, so it gets the same start as
    // the transfer and the segment length of the chosen form.
    command.guardStart = o.started ? o.start : 0;
    command.guardChunk = o.longSegments ? kLongChunk : kShortChunk;
    command.force = o.force;
    command.countsResends = true;
    Zel2HostTransfer transfer = transferOf(variant->form, o);
    transfer.start = o.started ? o.start : 0;
    runDownload(c, command, transfer, o.safety);
}

// ---- Script download -----------------------------------------------------------------

// The library writes a trace line of the script export's on standard error
// (elsewhere than Windows), one per segment, which would bury the bar: unless
// -v asks for them they are kept off the tool's own standard error for the
// call, and the bar counts the segments. Descriptor 2 then leads nowhere and
// the tool's stream writes through a copy of the first one (where the C
// library lets the stream be replaced; else only --quiet and --json, which
// show no bar, keep the lines off).
class QuietDebugOutput {
public:
    // Saves descriptor 2, gives the tool its own stream where that is possible, and only then
    // points 2 at /dev/null. An early return leaves saved_ at -1, which tells the destructor that
    // there is nothing to undo.
    explicit QuietDebugOutput(const Context& c) {
#if !defined(_WIN32)
        if (c.verbose) return;
#if defined(__GLIBC__)
        const bool swap = true;
#else
        const bool swap = false;
        // Without a replaceable stream the redirection would silence the tool's own bar too, so it
        // is done only when no bar is shown.
        if (!c.quiet && !c.json) return;
#endif
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        // Text still buffered must leave before descriptor 2 changes, or it would end up in
        // /dev/null.
        std::fflush(stderr);
        // The minimum of 3 keeps the copy clear of the standard descriptors, and the close-on-exec
        // flag keeps it out of programs started meanwhile.
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0 && swap) {
            // A second copy, because fclose closes the descriptor of its stream while saved_ is
            // still needed to restore 2.
            const int copy = fcntl(saved_, F_DUPFD_CLOEXEC, 3);
            stream_ = copy >= 0 ? fdopen(copy, "w") : nullptr;
            // When fdopen fails the descriptor still belongs to this code; when it succeeds the
            // stream owns it.
            if (stream_ == nullptr && copy >= 0) close(copy);
            if (stream_ != nullptr) {
                // Unbuffered, as standard error normally is, so that a bar without a newline
                // appears at once.
                setvbuf(stream_, nullptr, _IONBF, 0);
                original_ = stderr;
#if defined(__GLIBC__)
                stderr = stream_;
#endif
            }
        }
        if (saved_ >= 0) {
            dup2(null, 2);
            // What a signal says still reaches the user.
            interrupt::setErrorOutput(saved_);
        }
        // Descriptor 2 now refers to /dev/null by itself, so this one is no longer needed.
        close(null);
#else
        (void)c;
#endif
    }
    // Undoes the constructor in an order that leaves nothing pointing at something closed: stderr
    // is put back before its replacement is closed, and the interrupt output returns to 2 before
    // saved_ is closed.
    ~QuietDebugOutput() {
#if !defined(_WIN32)
        if (saved_ < 0) return;
#if defined(__GLIBC__)
        if (stream_ != nullptr) {
            std::fflush(stream_);
            stderr = original_;
            std::fclose(stream_);
        }
#endif
        dup2(saved_, 2);
        interrupt::setErrorOutput(2);
        close(saved_);
#endif
    }
    // A copy would restore and close the same descriptors a second time.
    QuietDebugOutput(const QuietDebugOutput&) = delete;
    QuietDebugOutput& operator=(const QuietDebugOutput&) = delete;

private:
    int saved_ = -1;
    std::FILE* stream_ = nullptr;
    std::FILE* original_ = nullptr;
};

// One sequence fed from several files, closed at the end, as the script
// export leaves that to its caller; a failed step or Ctrl-C aborts it.
void downloadScript(Context& c, const Options& o) {
    TransferCommand command;
    command.what = "download-script " + typed(o.program);
    command.subject = programName(o.program);
    command.exportName = "DownLoadPPPScript";
    // front() relies on FILE being a required option, which guarantees at least one entry. The
    // guard's file is the first one, since that is where the header line is left out.
    command.file = o.files.front();
    command.data["files"] = o.files;
    command.headerGuard = true;
    command.guardChunk = kShortChunk;
    command.force = o.force;
    command.countsResends = true;
    // Holds pointers into o.files. Both must last until runDownload returns, and data() is taken
    // after the loop because push_back may move the array.
    std::vector<const char*> paths;
    for (const std::string& file : o.files) paths.push_back(file.c_str());
    Zel2HostTransfer transfer = transferOf(ZH_FORM_SCRIPT, o);
    // transferOf pointed this at the unused o.file; this form gets its files through paths
    // instead.
    transfer.path = nullptr;
    transfer.paths = paths.data();
    transfer.pathCount = static_cast<uint32_t>(paths.size());
    if (o.timed) {
        transfer.flags |= ZH_TIMED;
        transfer.timeout = o.timeout;
    }
    // A named local, so the redirection lasts through runDownload and is undone on leaving the
    // function, by an exception as well.
    const QuietDebugOutput quiet(c);
    runDownload(c, command, transfer, o.safety);
}

// ---- Multi-program download ------------------------------------------------------------

// The programs a multi-program file names, in order, by the library's own
// scanner (src/transfers/mpx_rule.hpp), which the layer and the export use too.
struct ProgramList {
    std::vector<uint32_t> programs;
    // Called by the scanner for each program it meets. The 0 lets the scan go on; mpxPrograms
    // stops when feed returns anything else.
    StatusCode beginProgram(uint32_t program) {
        programs.push_back(program);
        return 0;
    }
    StatusCode content(const uint8_t*, std::size_t) { return 0; }
    StatusCode endProgram(bool) { return 0; }
};

std::vector<uint32_t> mpxPrograms(const std::string& path) {
    ProgramList list;
    zel::MpxScanner<ProgramList> scanner(list);
    LocalFile file(path, "rb");
    // A file that cannot be opened gives an empty list, the same as one that names no program.
    if (file.get() == nullptr) return {};
    uint8_t buffer[4096];
    std::size_t got = 0;
    // The scanner carries its state from one buffer to the next, so a program may cross the
    // 4096-byte boundary. If it rejects the content, the programs found up to there are returned.
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        if (scanner.feed(buffer, got) != 0) return list.programs;
    (void)scanner.finish();
    return list.programs;
}

void downloadMpx(Context& c, const Options& o) {
    TransferCommand command;
    command.what = "download-mpx";
    command.subject = "the programs of " + shown(o.file);
    command.exportName = "DownLoadFileMpx";
    command.motion = Motion::Whole;
    command.file = o.file;
    putText(command.data, "file", o.file);
    // The scan reads the file through before the transfer does, and a pipe would be used up by
    // that. For anything but a regular file the programs entry is simply absent.
    if (regularFile(o.file)) {
        Json listed = Json::array();
        for (const uint32_t program : mpxPrograms(o.file)) listed.push_back(program);
        command.data["programs"] = listed;
    }
    runDownload(c, command, transferOf(ZH_FORM_MPX, o), o.safety);
}

}  // namespace

void addPartProgramCommands(CLI::App& app, Context& c) {
    // Each command has its own Options, shared between the option bindings and the callback,
    // because the parse happens after this function has returned. The Context is captured by
    // reference and must outlive the app.
    auto p = std::make_shared<Options>();
    CLI::App* ppp = app.add_subcommand(
        "download-ppp", "send a part program from this PC to the controller, resending segments it asks for again");
    ppp->group(kGroup);
    details(ppp,
            std::string("FILE goes as program N one segment at a time, with a bar, and its \"%\" header line is left "
                        "out. A segment the controller asks for again is sent again, up to --max-resends times in a "
                        "row; then the download is aborted, and so it is on Ctrl-C: the marker segment \"error in "
                        "file\" goes and the sequence is closed. A --start beyond the file's end is refused before "
                        "anything is sent.\n") +
                kDownloadSafety +
                "\nThe header rule: segment 1 is the file's first 122 bytes, or 975 with --long, from the byte "
                "--start names. " +
                kHeaderRule + "\nExample: zel2 download-ppp 1234 part.nc --long");
    addProgram(ppp, p->program)->required();
    ppp->add_option("FILE", p->file, "the local file")->required();
    addNumber(ppp, "--second", p->second, 0, 0xFFFFFFFFLL, kSecondHelp);
    addNumber(ppp, "--start", p->start, 0, 0xFFFFFFFFLL,
              "begin with this byte of the file, 1 to 4294967295 (0 and 1: the first)")
        ->each([p](const std::string&) { p->started = true; });
    ppp->add_flag("--long", p->longSegments, "long segments of 975 bytes instead of 122");
    addResends(ppp, *p);
    addGuards(ppp, *p);
    ppp->callback([&c, p] { downloadPpp(c, *p); });

    auto s = std::make_shared<Options>();
    CLI::App* script =
        app.add_subcommand("download-script", "send several files from this PC to the controller as one part program");
    script->group(kGroup);
    details(script,
            std::string("The FILEs go one after the other into program N, with a bar; the first file's \"%\" header "
                        "line is left out, by the header rule of download-ppp. At the end the command closes the "
                        "sequence; a failed segment, too many resends or Ctrl-C abort it instead.\n") +
                kDownloadSafety + "\nExample: zel2 download-script 1234 head.nc body.nc tail.nc");
    addProgram(script, s->program)->required();
    // Takes every remaining word as a file, so the program number has to be added before it.
    script->add_option("FILE", s->files, "the local files, in order")->required();
    addNumber(script, "--second", s->second, 0, 0xFFFFFFFFLL, kSecondHelp);
    addResends(script, *s);
    addNumber(script, "--timeout", s->timeout, 0, 0xFFFFFFFFLL, timeoutHelp("the close"))
        ->each([s](const std::string&) { s->timed = true; });
    addGuards(script, *s);
    script->callback([&c, s] { downloadScript(c, *s); });

    auto m = std::make_shared<Options>();
    CLI::App* mpx =
        app.add_subcommand("download-mpx", "send a file of several part programs from this PC to the controller");
    mpx->group(kGroup);
    details(mpx, std::string("Each program begins with a \"%\" line and is named by its number times ten: %12 gives "
                             "program 120. A file with no \"%\" is refused. The call sends the whole file at once, "
                             "deleting each program before it sends it, so every program it names is backed up "
                             "first, and after a failure each is settled on its own.\n") +
                     kDownloadSafety + "\nExample: zel2 download-mpx programs.nc");
    mpx->add_option("FILE", m->file, "the local file")->required();
    addSafetyOptions(mpx, m->safety);
    mpx->callback([&c, m] { downloadMpx(c, *m); });
}

}  // namespace zel2cli
