// The part-program downloads: with resending, a start position and long
// segments; the script download of several files into one sequence; and the
// multi-program download.
#include <algorithm>
#include <memory>
#include <vector>

#include "families.hpp"
#include "local_files.hpp"
#include "progress.hpp"
#include "transfer.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Part-program downloads";
constexpr uint64_t kShortChunk = 122;
constexpr uint64_t kLongChunk = 975;

struct Options {
    uint32_t program = 0;
    uint32_t second = 0;
    std::vector<std::string> files;
    std::string file;
    uint32_t start = 0;
    bool started = false;
    bool longSegments = false;
    uint32_t maxResends = 3;
    uint32_t timeout = 0;
    bool timed = false;
};

void addResends(CLI::App* sub, Options& o) {
    addNumber(sub, "--max-resends", o.maxResends, 0, 0xFFFFFFFFLL,
              "send a segment the controller asks for again at most this often in a row, then abort (default 3)");
}

// ---- Part-program download ---------------------------------------------------------

using PppCall = StatusCode (*)(const Options&, LinkHandle, const char*, TransferMode, uint16_t*);

struct Variant {
    const char* exportName;
    bool start;
    bool longSegments;
    PppCall call;
};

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
    if (const std::string why = whyUnreadable(o.file); !why.empty()) return finishLocal(c, what, why);
    const uint64_t size = fileSize(o.file);
    const uint64_t skipped = o.started && o.start > 1 ? o.start - 1 : 0;
    const uint64_t total = size > skipped ? size - skipped : 0;
    const uint64_t chunk = o.longSegments ? kLongChunk : kShortChunk;

    Outcome outcome{what};
    outcome.transfer = true;
    Resends resends{o.maxResends};
    const char* path = o.file.c_str();
    const StepwiseResult result = runStepwise(
        c, what, total, [total, chunk](uint64_t segments) { return std::min(segments * chunk, total); },
        [&](TransferMode mode, uint16_t* segment) { return variant->call(o, c.link, path, mode, segment); }, &resends);
    outcome.code = result.code;
    outcome.interrupted = result.interrupted;
    outcome.detail = result.detail;
    const uint64_t segments = result.segments;
    // An abort's clean close reads 0x3C00, which is no success for the command.
    if (!outcome.detail.empty() && outcome.code == ZEL_OK) outcome.code = PHASE_CLOSE_DOWNLOAD << 8;
    outcome.data = {{"file", o.file}, {"export", variant->exportName}, {"bytes", total}, {"segments", segments},
                    {"resends", resends.total}};
    finish(c, outcome);
}

// ---- Script download -----------------------------------------------------------------

// One sequence fed from several files; the command closes it at the end, as
// the script export leaves that to its caller. A failed step or Ctrl-C
// aborts it instead: the export sends its marker segment and closes.
void downloadScript(Context& c, const Options& o) {
    const std::string what = "download-script " + std::to_string(o.program);
    uint64_t total = 0;
    for (const std::string& file : o.files) {
        if (const std::string why = whyUnreadable(file); !why.empty()) return finishLocal(c, what, why);
        total += fileSize(file);
    }
    stopAfterSegment();
    Outcome outcome{what};
    outcome.transfer = true;
    Resends resends{o.maxResends};
    uint64_t segments = 0;
    uint64_t done = 0;  // bytes of the files already sent
    uint16_t segment = 0;
    const auto script = [&](const char* path, TransferMode mode) {
        return zel().DownLoadPPPScript(c.link, o.program, o.second, path, mode, &segment);
    };
    const auto abort = [&] { return script(nullptr, ZEL_MODE_ABORT); };
    {
        ProgressBar bar(c, what, total);
        StatusCode code = script(nullptr, ZEL_MODE_FIRST);
        for (std::size_t i = 0; code == ZEL_OK && i < o.files.size(); ++i) {
            const std::string& file = o.files[i];
            code = script(file.c_str(), ZEL_MODE_OPEN);
            if (code != ZEL_OK) {
                outcome.detail = localFailure(code, file, true);
                abort();
                break;
            }
            uint64_t inFile = 0;
            code = script(nullptr, ZEL_MODE_CONTINUE);
            while (code == ZEL_MORE || code == ZEL_REPEAT_SEGMENT) {
                if (code == ZEL_MORE) {
                    ++segments;
                    ++inFile;
                }
                bar.update(done + std::min(inFile * kShortChunk, fileSize(file)), segments);
                if (interrupt::requested()) {
                    outcome.interrupted = true;
                    break;
                }
                if (!resends.allow(code)) {
                    outcome.detail = resends.detail(segment);
                    break;
                }
                code = script(nullptr, ZEL_MODE_CONTINUE);
            }
            if (outcome.interrupted || !outcome.detail.empty()) {
                code = abort();
                break;
            }
            if (code != ZEL_SCRIPT_END) {
                // A failed segment leaves the sequence open: give it up.
                abort();
                break;
            }
            ++segments;
            done += fileSize(file);
            bar.update(done, segments);
            code = ZEL_OK;
        }
        if (code == ZEL_OK && !outcome.interrupted) {
            const StatusCode closed = o.timed ? zel().CloseDownLoadSequenceTimeOut(c.link, o.timeout)
                                              : zel().CloseDownLoadSequence(c.link);
            code = closed == ZEL_OK ? ZEL_OK : static_cast<StatusCode>(closed | PHASE_CLOSE_DOWNLOAD << 8);
        }
        outcome.code = code;
    }
    if (!outcome.detail.empty() && outcome.code == ZEL_OK) outcome.code = PHASE_CLOSE_DOWNLOAD << 8;
    outcome.data = {{"files", o.files}, {"export", "DownLoadPPPScript"}, {"bytes", total}, {"segments", segments},
                    {"resends", resends.total}};
    finish(c, outcome);
}

// ---- Multi-program download ------------------------------------------------------------

void downloadMpx(Context& c, const Options& o) {
    const std::string what = "download-mpx";
    if (const std::string why = whyUnreadable(o.file); !why.empty()) return finishLocal(c, what, why);
    const uint64_t size = fileSize(o.file);
    Outcome outcome{what};
    outcome.transfer = true;
    outcome.code = runWhole(c, what, [size] { return byteText(size); },
                            [&] { return zel().DownLoadFileMpx(c.link, o.file.c_str()); });
    outcome.interrupted = interrupt::requested();
    outcome.detail = localFailure(outcome.code, o.file, true);
    outcome.data = {{"file", o.file}, {"export", "DownLoadFileMpx"}, {"bytes", size}};
    finish(c, outcome);
}

}  // namespace

void addPartProgramCommands(CLI::App& app, Context& c) {
    auto p = std::make_shared<Options>();
    CLI::App* ppp = app.add_subcommand("download-ppp", "download a part program with resending (DownLoadPPPFile)");
    ppp->group(kGroup);
    details(ppp,
            "FILE goes as program N one segment per call, with a bar, and its \"%\" header line is left out. A "
            "segment the controller asks for again is sent again, up to --max-resends times in a row; then the "
            "download is aborted, and so it is on Ctrl-C: the export sends the marker segment \"error in file\" and "
            "closes the sequence. --start takes DownLoadPPPFile2, --long DownLoadPPPFileHSL, both "
            "DownLoadPPPFileHSL2.");
    addProgram(ppp, p->program)->required();
    ppp->add_option("FILE", p->file, "the local file")->required();
    addNumber(ppp, "--second", p->second, 0, 0xFFFFFFFFLL, "the open request's second value (default 0)");
    addNumber(ppp, "--start", p->start, 0, 0xFFFFFFFFLL, "begin with this byte of the file, counting from 1")
        ->each([p](const std::string&) { p->started = true; });
    ppp->add_flag("--long", p->longSegments, "long segments of 975 bytes");
    addResends(ppp, *p);
    ppp->callback([&c, p] { downloadPpp(c, *p); });

    auto s = std::make_shared<Options>();
    CLI::App* script =
        app.add_subcommand("download-script", "download several files as one program (DownLoadPPPScript)");
    script->group(kGroup);
    details(script,
            "The FILEs go one after the other into one sequence as program N, with a bar; the first file's \"%\" "
            "header line is left out. At the end the command closes the sequence (CloseDownLoadSequence, or "
            "CloseDownLoadSequenceTimeOut with --timeout), as the export leaves that to its caller. A failed "
            "segment, too many resends or Ctrl-C abort it instead.");
    addProgram(script, s->program)->required();
    script->add_option("FILE", s->files, "the local files, in order")->required();
    addNumber(script, "--second", s->second, 0, 0xFFFFFFFFLL, "the open request's second value (default 0)");
    addResends(script, *s);
    addNumber(script, "--timeout", s->timeout, 0, 0xFFFFFFFFLL,
              "close with this time-out value (CloseDownLoadSequenceTimeOut)")
        ->each([s](const std::string&) { s->timed = true; });
    script->callback([&c, s] { downloadScript(c, *s); });

    auto m = std::make_shared<Options>();
    CLI::App* mpx = app.add_subcommand("download-mpx", "download a multi-program FILE (DownLoadFileMpx)");
    mpx->group(kGroup);
    details(mpx, "Each program begins with a \"%\" line and is named by its number times ten: %12 gives program 120.");
    mpx->add_option("FILE", m->file, "the local file")->required();
    mpx->callback([&c, m] { downloadMpx(c, *m); });
}

}  // namespace zel2cli
