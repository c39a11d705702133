// The part-program downloads: with resending, a start position and long
// segments; the script download of several files into one sequence; and the
// multi-program download.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "families.hpp"
#include "header_guard.hpp"
#include "local_files.hpp"
#include "progress.hpp"
#include "transfer.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Part-program downloads";
// The file bytes in one segment. Here the two sizes serve to turn segment counts into bytes for
// the bar and to find segment 1 for the header check; the sending itself is done by the library's
// calls.
constexpr uint64_t kShortChunk = 122;
constexpr uint64_t kLongChunk = 975;

// One set of fields for all three commands; each command has its own instance and uses the part it
// needs.
struct Options {
    uint32_t program = 0;
    uint32_t second = 0;
    std::vector<std::string> files;
    std::string file;
    uint32_t start = 0;
    // Tells a given --start 0 from none, since the two choose different exports.
    bool started = false;
    bool longSegments = false;
    uint32_t maxResends = 3;
    uint32_t timeout = 0;
    // Tells a given --timeout 0 from none, so that 0 can be passed on as a value.
    bool timed = false;
    bool keepPartial = false;
    bool force = false;
};

void addGuards(CLI::App* sub, Options& o) {
    sub->add_flag("--keep-partial", o.keepPartial,
                  "after a failed or stopped download, keep what the controller stored of it instead of deleting it");
    sub->add_flag("--force", o.force, "send even when segment 1 would leave out more than a \"%\" header line");
}

// Names the target by program number alone; the other fields keep their defaults. settleDownload
// gets it to know which program a broken download concerns.
RemoteFile numbered(uint32_t program) {
    RemoteFile remote;
    remote.program = program;
    return remote;
}

void addResends(CLI::App* sub, Options& o) {
    addNumber(sub, "--max-resends", o.maxResends, 0, 0xFFFFFFFFLL,
              "send a segment the controller asks for again at most this often in a row, 0 to 4294967295, then abort (default 3)");
}

// ---- Part-program download ---------------------------------------------------------

using PppCall = StatusCode (*)(const Options&, LinkHandle, const char*, TransferMode, uint16_t*);

// One export with the two choices that select it. The call takes the whole Options so that exports
// with different parameters share one signature.
struct Variant {
    const char* exportName;
    bool start;
    bool longSegments;
    PppCall call;
};

// All four combinations of the two flags are present, once each, so the search in downloadPpp
// always finds an entry. Removing one would leave a null pointer to be called through. The lambdas
// capture nothing, which is what lets them convert to plain function pointers.
const Variant kVariants[] = {
    {"DownLoadPPPFile", false, false,
     [](const Options& o, LinkHandle l, const char* p, TransferMode m, uint16_t* s) {
         return zel().DownLoadPPPFile(l, o.program, o.second, p, m, s);
     }},
    {"DownLoadPPPFile2", true, false,
     [](const Options& o, LinkHandle l, const char* p, TransferMode m, uint16_t* s) {
         return zel().DownLoadPPPFile2(l, o.program, o.second, p, o.start, m, s);
     }},
    {"DownLoadPPPFileHSL", false, true,
     [](const Options& o, LinkHandle l, const char* p, TransferMode m, uint16_t* s) {
         return zel().DownLoadPPPFileHSL(l, o.program, o.second, p, m, s);
     }},
    {"DownLoadPPPFileHSL2", true, true,
     [](const Options& o, LinkHandle l, const char* p, TransferMode m, uint16_t* s) {
         return zel().DownLoadPPPFileHSL2(l, o.program, o.second, p, o.start, m, s);
     }},
};

void downloadPpp(Context& c, const Options& o) {
    const Variant* variant = nullptr;
    for (const Variant& v : kVariants)
        if (v.start == o.started && v.longSegments == o.longSegments) variant = &v;
    const std::string what = "download-ppp " + std::to_string(o.program);
    LocalCopies copies;
    std::string copy;
    // Size, header check and transfer all use this one copy, while messages name the file as the
    // user gave it.
    if (const std::string why = copies.add(o.file, copy); !why.empty()) return finishLocal(c, what, why);
    const uint64_t size = fileSize(copy);
    // --start counts from 1: 0 and 1 skip nothing, 101 skips 100 bytes.
    const uint64_t skipped = o.started && o.start > 1 ? o.start - 1 : 0;
    // A start past the end gives 0 instead of wrapping around. For a file of 1000 bytes, start 101
    // leaves 900.
    const uint64_t total = size > skipped ? size - skipped : 0;
    const uint64_t chunk = o.longSegments ? kLongChunk : kShortChunk;
    const HeaderCut cut = headerCut(copy, o.started ? o.start : 0, chunk);
    // Decided before the first call on the link, so a refusal leaves the controller as it was.
    if (!cut.proper && !o.force) return finishRefused(c, what, headerRefusal(o.file, cut));

    Outcome outcome{what};
    outcome.transfer = true;
    Resends resends{o.maxResends};
    const char* path = copy.c_str();
    // The last segment may be short, so the bar's figure is capped: 300 bytes in short segments
    // read 122, 244, 300. The step lambda holds references to locals, which live until this
    // function returns.
    const StepwiseResult result = runStepwise(
        c, what, total, [total, chunk](uint64_t segments) { return std::min(segments * chunk, total); },
        [&](TransferMode mode, uint16_t* segment) { return variant->call(o, c.link, path, mode, segment); }, &resends);
    outcome.code = result.code;
    outcome.interrupted = result.interrupted;
    outcome.detail = result.detail;
    DownloadEnd end;
    // Taken from the run's own detail. It has to come before the local-file text is put into the
    // detail below, or that failure would count as an abort too.
    end.aborted = result.interrupted || !result.detail.empty();
    end.segments = result.segments;
    // An abort's clean close reads 0x3C00, which is no success for the command.
    if (!outcome.detail.empty() && outcome.code == ZEL_OK) outcome.code = PHASE_CLOSE_DOWNLOAD << 8;
    if (outcome.code == ZEL_ERR_LOCAL_FILE) outcome.detail = localFailure(outcome.code, o.file, true);
    outcome.data = {{"file", o.file},
                    {"export", variant->exportName},
                    {"bytes", outcome.code == ZEL_OK && !outcome.interrupted ? total - cut.dropped.size() : 0},
                    {"segments", result.segments},
                    {"resends", resends.total}};
    // May still change the outcome, so it runs before finish reports it.
    settleDownload(c, outcome, numbered(o.program), end, o.keepPartial);
    finish(c, outcome);
}

// ---- Script download -----------------------------------------------------------------

// The library writes a trace line of the script export's on standard error
// (elsewhere than Windows); with --quiet or --json it is kept off the tool's
// own standard error for the call.
class QuietDebugOutput {
public:
    // Descriptor 2 belongs to the whole process, so output of other threads is hidden as well
    // while the object lives. If a step fails, standard error stays as it was and the call goes
    // on.
    explicit QuietDebugOutput(const Context& c) {
#if !defined(_WIN32)
        if (!c.quiet && !c.json) return;
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        // Text still buffered belongs to the real standard error, so it is written out before the
        // switch.
        std::fflush(stderr);
        // The copy is numbered 3 or higher, so it cannot land on a closed standard descriptor, and
        // a program started meanwhile does not inherit it.
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        // Without a saved copy there would be no way back, so the switch is skipped.
        if (saved_ >= 0) dup2(null, 2);
        // Descriptor 2 is its own duplicate by now and keeps the null device open.
        close(null);
#else
        (void)c;
#endif
    }
    // Puts the saved descriptor back, then drops the copy. A negative value means that nothing was
    // switched.
    ~QuietDebugOutput() {
#if !defined(_WIN32)
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
#endif
    }
    // Two copies would both restore and close the same descriptor number, and the second close
    // could hit one opened since.
    QuietDebugOutput(const QuietDebugOutput&) = delete;
    QuietDebugOutput& operator=(const QuietDebugOutput&) = delete;

private:
    int saved_ = -1;
};

// One sequence fed from several files; the command closes it at the end, as
// the script export leaves that to its caller. A failed step or Ctrl-C
// aborts it instead: the export sends its marker segment and closes.
void downloadScript(Context& c, const Options& o) {
    const std::string what = "download-script " + std::to_string(o.program);
    LocalCopies copies;
    std::vector<std::string> paths;
    uint64_t total = 0;
    // Every file is copied before the sequence opens, so one that cannot be copied stops the
    // command before anything is sent. paths[i] stays the copy of files[i], which the messages
    // below rely on.
    for (const std::string& file : o.files) {
        std::string copy;
        if (const std::string why = copies.add(file, copy); !why.empty()) return finishLocal(c, what, why);
        paths.push_back(copy);
        total += fileSize(copy);
    }
    // The header rule concerns segment 1, so only the first file is looked at. FILE is a required
    // option, so front() has an element.
    const HeaderCut cut = headerCut(paths.front(), 0, kShortChunk);
    if (!cut.proper && !o.force) return finishRefused(c, what, headerRefusal(o.files.front(), cut));
    stopAfterSegment();
    Outcome outcome{what};
    outcome.transfer = true;
    Resends resends{o.maxResends};
    DownloadEnd end;
    uint64_t done = 0;  // bytes of the files already sent
    // The library writes it through the pointer in each call; it names the segment when the
    // resends run out.
    uint16_t segment = 0;
    // Each step of the sequence goes through here. Only ZEL_MODE_OPEN brings a path; the other
    // modes pass null.
    const auto script = [&](const char* path, TransferMode mode) {
        // It lives for one call only, so the bar, drawn between calls, still reaches standard
        // error with --json.
        const QuietDebugOutput quiet(c);
        return zel().DownLoadPPPScript(c.link, o.program, o.second, path, mode, &segment);
    };
    {
        // The block ends the bar, and with it the bar's line, before settleDownload and finish
        // run.
        ProgressBar bar(c, what, total);
        // The order of calls is ZEL_MODE_FIRST once, then for each file ZEL_MODE_OPEN and
        // ZEL_MODE_CONTINUE until ZEL_SCRIPT_END, then the close. If this first call fails, the
        // loop is not entered and its code is the outcome.
        StatusCode code = script(nullptr, ZEL_MODE_FIRST);
        for (std::size_t i = 0; code == ZEL_OK && i < paths.size(); ++i) {
            const std::string& path = paths[i];
            const uint64_t fileBytes = fileSize(path);
            code = script(path.c_str(), ZEL_MODE_OPEN);
            if (code != ZEL_OK) {
                // Written from the code of the failed open. The abort's code below goes into a
                // variable of its own, so the open's code stays the outcome.
                outcome.detail = localFailure(code, o.files[i], true);
                // The abort sends its marker and closes: the controller holds what went.
                const StatusCode aborted = script(nullptr, ZEL_MODE_ABORT);
                // A plain ZEL_OK and the close phase with no error in its low byte both count as a
                // completed abort.
                end.partialKnown = aborted == ZEL_OK || aborted == static_cast<StatusCode>(PHASE_CLOSE_DOWNLOAD << 8);
                break;
            }
            uint64_t inFile = 0;
            // The first segment is sent ahead of the loop, so that the loop starts with a result
            // to judge.
            code = script(nullptr, ZEL_MODE_CONTINUE);
            while (code == ZEL_MORE || code == ZEL_REPEAT_SEGMENT) {
                // Only an accepted segment moves the counts. After a request to repeat, the bar
                // stays where it was.
                if (code == ZEL_MORE) {
                    ++end.segments;
                    ++inFile;
                }
                // A file's last segment may be short, hence the cap. With 1000 bytes done and a
                // file of 300, the bar reads 1122, then 1244; the file's end below makes it 1300.
                bar.update(done + std::min(inFile * kShortChunk, fileBytes), end.segments);
                // Looked at between calls, so a segment under way is finished before the abort.
                if (interrupt::requested()) {
                    outcome.interrupted = true;
                    break;
                }
                // Accepted segments are passed in as well as refused ones, as the limit is on
                // resends in a row.
                if (!resends.allow(code)) {
                    outcome.detail = resends.detail(segment);
                    break;
                }
                code = script(nullptr, ZEL_MODE_CONTINUE);
            }
            if (outcome.interrupted || !outcome.detail.empty()) {
                end.aborted = true;
                // The abort's code replaces the segment's; the interrupt flag or the detail set
                // above says why the download stopped.
                code = script(nullptr, ZEL_MODE_ABORT);
                break;
            }
            if (code != ZEL_SCRIPT_END) {
                // A failed segment leaves the sequence open: give it up. The
                // segment's code is the outcome; the abort closes after data.
                (void)script(nullptr, ZEL_MODE_ABORT);
                break;
            }
            // ZEL_SCRIPT_END answers a file's last segment, which the loop above has not counted:
            // 300 bytes are two times ZEL_MORE and this one, three in all.
            ++end.segments;
            done += fileBytes;
            bar.update(done, end.segments);
            // The end of a file is no failure: back to ZEL_OK, so that the loop goes on to the
            // next file and, after the last, the close runs.
            code = ZEL_OK;
        }
        if (code == ZEL_OK && !outcome.interrupted) {
            // Each close has its own export; the one with a time-out is used whenever --timeout
            // was given, even as 0.
            const StatusCode closed = o.timed ? zel().CloseDownLoadSequenceTimeOut(c.link, o.timeout)
                                              : zel().CloseDownLoadSequence(c.link);
            // The shift binds tighter than the or, so the phase goes above the low byte: a close
            // that fails with 5 is reported as 0x3C05.
            code = closed == ZEL_OK ? ZEL_OK : static_cast<StatusCode>(closed | PHASE_CLOSE_DOWNLOAD << 8);
        }
        outcome.code = code;
    }
    if (!outcome.detail.empty() && outcome.code == ZEL_OK) outcome.code = PHASE_CLOSE_DOWNLOAD << 8;
    outcome.data = {{"files", o.files},
                    {"export", "DownLoadPPPScript"},
                    {"bytes", outcome.code == ZEL_OK && !outcome.interrupted ? total - cut.dropped.size() : 0},
                    {"segments", end.segments},
                    {"resends", resends.total}};
    // The end record tells what is known about a cut-off program; the user's --keep-partial goes
    // with it.
    settleDownload(c, outcome, numbered(o.program), end, o.keepPartial);
    finish(c, outcome);
}

// ---- Multi-program download ------------------------------------------------------------

// The programs a multi-program file names, in order, read as the export
// reads them: each "%" and the decimal number behind it (digits, at most one
// point) times ten, rounded half up; a "%" as the file's last byte names none.
std::vector<uint64_t> mpxPrograms(const std::string& path) {
    std::vector<uint64_t> programs;
    // A file that does not open gives an empty list, which downloadMpx refuses like a file without
    // "%".
    LocalFile file(path, "rb");
    if (file.get() == nullptr) return programs;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int byte = std::fgetc(file.get());
    while (byte != EOF) {
        if (byte != '%') {
            byte = std::fgetc(file.get());
            continue;
        }
        uint64_t whole = 0, tenths = 0;
        int fraction = 0;
        // point is set by the first point, ended by the second. round says whether the second
        // decimal is 5 or more.
        bool point = false, ended = false, round = false;
        std::size_t length = 0;
        // EOF is tested first, and fgetc returns other bytes as 0 to 255, so isdigit gets a value
        // it accepts.
        while ((byte = std::fgetc(file.get())) != EOF && (byte == '.' || std::isdigit(byte))) {
            ++length;
            // Past a second point the digits are still read but no longer count: "%1.2.3" gives
            // 12.
            if (ended) continue;
            if (byte == '.') {
                ended = point;
                point = true;
            } else if (!point) {
                // Stops growing once past 32 bits. The value is then below 43 thousand million, so
                // neither a long run of digits nor the multiplication by ten overflows 64 bits.
                if (whole <= UINT32_MAX) whole = whole * 10 + static_cast<uint64_t>(byte - '0');
            } else if (fraction++ == 0) {
                tenths = static_cast<uint64_t>(byte - '0');
            } else if (fraction == 2) {
                round = byte >= '5';
            }
        }
        // With another byte behind it, a "%" without digits does count and gives 0.
        if (byte == EOF && length == 0) break;
        programs.push_back(whole * 10 + tenths + (round ? 1 : 0));
        // The byte is skipped even if it is a "%": "%1%2" names program 10 alone.
        if (byte != EOF) byte = std::fgetc(file.get());  // the byte that ends the field is no "%"
    }
    return programs;
}

std::string programList(const std::vector<uint64_t>& programs) {
    std::string text;
    for (const uint64_t program : programs) text += (text.empty() ? "" : ", ") + std::to_string(program);
    return text;
}

// The whole file goes in one library call, so there are no steps to count, resend or abort here.
// The program names are read beforehand from the same copy, so that they can be listed whatever
// the call returns.
void downloadMpx(Context& c, const Options& o) {
    const std::string what = "download-mpx";
    LocalCopies copies;
    std::string copy;
    if (const std::string why = copies.add(o.file, copy); !why.empty()) return finishLocal(c, what, why);
    const std::vector<uint64_t> programs = mpxPrograms(copy);
    if (programs.empty())
        return finishRefused(c, what, o.file + " holds no \"%\" line, so it names no program: nothing would be sent");
    const uint64_t size = fileSize(copy);
    Outcome outcome{what};
    outcome.transfer = true;
    // The size is captured by value and the text it gives does not change during the call.
    outcome.code = runWhole(c, what, [size] { return byteText(size); },
                            [&] { return zel().DownLoadFileMpx(c.link, copy.c_str()); });
    settleWholeInterrupt(outcome, "download", "every program of " + o.file);
    outcome.detail = localFailure(outcome.code, o.file, true);
    Json listed = Json::array();
    for (const uint64_t program : programs) listed.push_back(program);
    // The whole file counts, header lines included, unlike in the other two downloads.
    outcome.data = {{"file", o.file}, {"export", "DownLoadFileMpx"}, {"bytes", outcome.code == ZEL_OK ? size : 0},
                    {"programs", listed}};
    if (outcome.code == ZEL_OK) {
        outcome.data["remote"] = "complete";
        outcome.warnings.push_back("stored program" + std::string(programs.size() == 1 ? " " : "s ") +
                                   programList(programs));
    } else {
        // The one return code does not say how many programs went, so the warning lists them all
        // and nothing is deleted.
        outcome.data["remote"] = "unknown";
        outcome.warnings.push_back("the file names program" + std::string(programs.size() == 1 ? " " : "s ") +
                                   programList(programs) +
                                   "; those from the failed one on may be incomplete, or may still be the earlier "
                                   "ones: check them with zel2 dir");
    }
    finish(c, outcome);
}

}  // namespace

// Each command gets its own Options, held by shared pointers in its callback, because the options
// keep references to the fields and are parsed after this function has returned. The positionals
// are filled in the order they are added.
void addPartProgramCommands(CLI::App& app, Context& c) {
    auto p = std::make_shared<Options>();
    CLI::App* ppp = app.add_subcommand("download-ppp", "send a part program from this PC to the controller, resending segments it asks for again");
    ppp->group(kGroup);
    details(ppp,
            "FILE goes as program N one segment at a time, with a bar, and its \"%\" header line is left out. A "
            "segment the controller asks for again is sent again, up to --max-resends times in a row; then the "
            "download is aborted, and so it is on Ctrl-C: the marker segment \"error in file\" goes and the "
            "sequence is closed. After a failed or stopped download the tool deletes the program when it knows the controller may hold it cut off (a refused segment, an abort), unless --keep-partial; otherwise it says that the program may be incomplete or still the earlier one. The header rule: segment 1 is the file's first chunk (from --start, of 122 bytes, or 975 with --long); from its first \"%\" up to a zero byte the first CR is sought, and everything up to the byte after that CR is left out. The tool refuses to send unless what is left out is empty or one first line that begins with \"%\" and ends in CR LF; --force sends anyway.\n"
            "Example: zel2 download-ppp 1234 part.nc --long");
    addProgram(ppp, p->program)->required();
    ppp->add_option("FILE", p->file, "the local file")->required();
    addNumber(ppp, "--second", p->second, 0, 0xFFFFFFFFLL, "the open request's second value, 0 to 4294967295 (default 0)");
    addNumber(ppp, "--start", p->start, 0, 0xFFFFFFFFLL, "begin with this byte of the file, 1 to 4294967295 (0 and 1: the first)")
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
            "The FILEs go one after the other into program N, with a bar; the first file's \"%\" header line is "
            "left out, by the header rule of download-ppp. At the end the command closes the sequence; a failed "
            "segment, too many resends or Ctrl-C abort it instead. After a failed or stopped download the tool deletes the program when it knows the controller may hold it cut off (a refused segment, an abort), unless --keep-partial; otherwise it says that the program may be incomplete or still the earlier one.\n"
            "Example: zel2 download-script 1234 head.nc body.nc tail.nc");
    addProgram(script, s->program)->required();
    // Bound to a vector, so it takes several files; their order is the order in which they are
    // sent.
    script->add_option("FILE", s->files, "the local files, in order")->required();
    addNumber(script, "--second", s->second, 0, 0xFFFFFFFFLL, "the open request's second value, 0 to 4294967295 (default 0)");
    addResends(script, *s);
    addNumber(script, "--timeout", s->timeout, 0, 0xFFFFFFFFLL,
              "a time-out value for the close, 0 to 4294967295, in the transport's unit")
        ->each([s](const std::string&) { s->timed = true; });
    addGuards(script, *s);
    script->callback([&c, s] { downloadScript(c, *s); });

    // Of its Options, this command uses only the file.
    auto m = std::make_shared<Options>();
    CLI::App* mpx = app.add_subcommand("download-mpx", "send a file of several part programs from this PC to the controller");
    mpx->group(kGroup);
    details(mpx, "Each program begins with a \"%\" line and is named by its number times ten: %12 gives program 120. "
                 "A file with no \"%\" is refused. After a failure nothing is deleted: the programs from the failed "
                 "one on may be incomplete; check them with dir.\n"
                 "Example: zel2 download-mpx programs.nc");
    mpx->add_option("FILE", m->file, "the local file")->required();
    mpx->callback([&c, m] { downloadMpx(c, *m); });
}

}  // namespace zel2cli
