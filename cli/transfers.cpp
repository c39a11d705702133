// Downloads and uploads of numbered programs and of generic files.
//
// A numbered download goes whole through DownLoadFile by default, which keeps
// the file's bytes, its "%" header line included, so that an upload gives the
// same file back. --stepwise uses DownLoadFileAsyn, which leaves the header
// line out. Uploads and generic downloads move the same bytes either way, so
// they go stepwise, with a bar, unless --whole is given.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "families.hpp"
#include "header_guard.hpp"
#include "local_files.hpp"
#include "progress.hpp"
#include "transfer.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Transfers";
// File bytes in a full segment. The bar's byte counts, the first chunk the header rule looks at
// and the line feed test all reckon in this unit, so they stay in step only while they share it.
constexpr uint64_t kSegmentBytes = 122;
// A generic name in the open requests: 128 bytes less the fields ahead of it and its zero.
constexpr std::size_t kOpenNameRoom = 115;

// One struct serves all four commands. Each command fills its own instance, and the fields it
// offers no option for keep the defaults below.
struct Options {
    uint32_t program = 0;
    Designation designation;
    std::string file;
    bool stepwise = false;
    bool whole = false;
    bool headerBlock = false;
    uint32_t timeout = 0;
    // Set when --timeout is given. 0 is a valid time-out, so the value in timeout cannot tell
    // whether the option was used.
    bool timed = false;
    bool keepPartial = false;
    bool force = false;
};

// The segment count is left out when it is 0, which covers a whole-file call as well as a stepwise
// one that moved nothing.
Json transferData(const std::string& file, const char* exportName, uint64_t bytes, uint64_t segments) {
    Json data = Json::object();
    putText(data, "file", file);
    data["export"] = exportName;
    data["bytes"] = bytes;
    if (segments > 0) data["segments"] = segments;
    return data;
}

// ---- Downloads ------------------------------------------------------------------

// Whether DownLoadFile and DownLoadFileAsyn add a line feed segment: when the
// last chunk of the file is empty or does not end in one.
bool addsLineFeed(const std::string& path, uint64_t size) {
    // A multiple of 122, 0 included, means the last chunk is empty, so the answer is known without
    // opening the file. At 244 bytes this returns true; at 250 the last chunk has 6 bytes and its
    // final byte decides.
    if (size % kSegmentBytes == 0) return true;
    LocalFile file(path, "rb");
    // A file that cannot be opened or positioned counts as one that gets the line feed. The result
    // only feeds the reported byte count, not what is sent.
    if (file.get() == nullptr || std::fseek(file.get(), -1, SEEK_END) != 0) return true;
    return std::fgetc(file.get()) != '\n';
}

// Runs a download export, whole or stepwise, on a copy of the file read
// whole first, and prints its outcome with what a failure left.
void download(Context& c, const std::string& what, const std::string& file, const char* exportName, bool stepwise,
              const RemoteFile& remote, bool keep, const bool* headerRule, bool lineFeedRule,
              const std::function<StatusCode(const char*)>& whole,
              const std::function<StatusCode(const char*, TransferMode, uint16_t*)>& step) {
    // The size, the header test and the transfer itself all read this copy, so a change to the
    // user's file while the transfer runs cannot make them disagree.
    LocalCopies copies;
    std::string copy;
    if (const std::string why = copies.add(file, copy); !why.empty()) return finishLocal(c, what, why);
    uint64_t size = fileSize(copy);
    uint64_t stored = size;
    // headerRule carries three states: null when the export leaves no header line out, otherwise a
    // pointer to the --force flag. An improper cut is refused here, before anything goes to the
    // controller, unless that flag is set.
    if (headerRule != nullptr) {
        const HeaderCut cut = headerCut(copy, 0, kSegmentBytes);
        if (!cut.proper && !*headerRule) {
            return finishRefused(c, what, headerRefusal(file, cut));
        }
        // A forced send subtracts the dropped bytes too. A 1000-byte file that begins with "%PGM1"
        // CR LF loses 7 bytes and gives 993; if its last byte is not a line feed, the next step
        // makes that 994.
        stored = size - cut.dropped.size();
    }
    // The test takes the full size, not stored: the chunks are cut from the file as it is, header
    // line included.
    if (lineFeedRule && addsLineFeed(copy, size)) ++stored;
    Outcome outcome{what};
    outcome.transfer = true;
    DownloadEnd end;
    const char* path = copy.c_str();
    if (stepwise) {
        // The last segment is usually short, so the product is capped at the size: 300 bytes show
        // as 122, 244 and then 300, not 366. No Resends is passed, which leaves Ctrl-C as the one
        // reason for the tool to abort; that is why interrupted alone sets end.aborted below.
        const StepwiseResult result = runStepwise(
            c, what, size, [size](uint64_t segments) { return std::min(segments * kSegmentBytes, size); },
            [&](TransferMode mode, uint16_t* segment) { return step(path, mode, segment); });
        outcome.code = result.code;
        outcome.interrupted = result.interrupted;
        end.aborted = result.interrupted;
        end.segments = result.segments;
    } else {
        // On this branch end keeps its defaults, because a single call reports no segments.
        // settleDownload therefore gets no count of accepted data to go by.
        outcome.code = runWhole(c, what, [size] { return byteText(size); }, [&] { return whole(path); });
        settleWholeInterrupt(outcome, "download", remote.name());
    }
    // The message is given the user's path rather than the copy's, which would mean nothing to the
    // reader.
    outcome.detail = localFailure(outcome.code, file, true);
    // A transfer that did not succeed reports 0 bytes, while the segments it did move are still
    // given.
    outcome.data = transferData(file, exportName, outcome.code == ZEL_OK ? stored : 0, end.segments);
    // Has to stand between the assignment of outcome.data, which would wipe the "remote" entry it
    // adds, and finish, which prints the warnings it adds.
    settleDownload(c, outcome, remote, end, keep);
    finish(c, outcome);
}

// Only the stepwise export leaves the header line out, so only then is the --force flag handed
// over as the header rule. The line feed rule holds for both exports.
void downloadProgram(Context& c, const Options& o) {
    const std::string what = "download " + std::to_string(o.program);
    RemoteFile remote;
    remote.program = o.program;
    download(
        c, what, o.file, o.stepwise ? "DownLoadFileAsyn" : "DownLoadFile", o.stepwise, remote, o.keepPartial,
        o.stepwise ? &o.force : nullptr, true,
        [&](const char* path) { return zel().DownLoadFile(c.link, o.program, path); },
        [&](const char* path, TransferMode mode, uint16_t* segment) {
            return zel().DownLoadFileAsyn(c.link, o.program, path, mode, segment);
        });
}

void downloadGeneric(Context& c, const Options& o) {
    const Designation& d = o.designation;
    const std::string what = "download-gen " + d.text();
    // The casts keep the low 16 bits, so high and middle must already be at most 65535 here; a
    // larger value would name a different file.
    const auto high = static_cast<uint16_t>(d.high);
    const auto middle = static_cast<uint16_t>(d.middle);
    // The name reported is chosen apart from the call made, so this order has to match the lambdas
    // below. whole and timed cannot both be set, because --timeout excludes --whole.
    const char* exportName = o.whole ? "DownLoadGenFile" : o.timed ? "DownLoadGenFileAsynTimeOut" : "DownLoadGenFileAsyn";
    RemoteFile remote;
    remote.generic = true;
    remote.designation = d;
    // Null and false switch off the header and line feed rules: a generic file goes byte for byte,
    // so the reported size is the file's own.
    download(
        c, what, o.file, exportName, !o.whole, remote, o.keepPartial, nullptr, false,
        [&](const char* path) { return zel().DownLoadGenFile(c.link, high, middle, d.low, d.namePointer(), path); },
        [&](const char* path, TransferMode mode, uint16_t* segment) {
            if (o.timed)
                return zel().DownLoadGenFileAsynTimeOut(c.link, high, middle, d.low, d.namePointer(), path, mode, segment,
                                                  o.timeout);
            return zel().DownLoadGenFileAsyn(c.link, high, middle, d.low, d.namePointer(), path, mode, segment);
        });
}

// ---- Uploads --------------------------------------------------------------------

// Runs an upload export into FILE.part (or a temporary file for "-") and puts
// the result in place only when it succeeded.
void upload(Context& c, const std::string& what, const std::string& file, const char* exportName, bool stepwise,
            uint64_t total, const std::function<StatusCode(const char*)>& whole,
            const std::function<StatusCode(const char*, TransferMode, uint16_t*)>& step) {
    UploadTarget target(file);
    Outcome outcome{what};
    // beginUpload has already reported the failure, so returning without finish avoids a second
    // outcome.
    if (!beginUpload(c, target, outcome)) return;
    const char* path = target.path().c_str();
    uint64_t segments = 0;
    if (stepwise) {
        const StepwiseResult result = runStepwise(
            c, what, total,
            [&target, total](uint64_t segments) {
                // With a known total the bar counts full segments, capped at the total. With total
                // 0 it asks how large the part file has grown instead, which needs no knowledge of
                // the final size.
                return total > 0 ? std::min(segments * kSegmentBytes, total) : fileSize(target.path());
            },
            [&](TransferMode mode, uint16_t* segment) { return step(path, mode, segment); });
        outcome.code = result.code;
        outcome.interrupted = result.interrupted;
        segments = result.segments;
    } else {
        outcome.code = runWhole(
            c, what, [&target] { return byteText(fileSize(target.path())) + " written"; },
            [&] { return whole(path); });
        settleWholeInterrupt(outcome, "upload", file == "-" ? "the program" : file);
    }
    // Read before commit or discard, while the data is still at the part file's path.
    const uint64_t bytes = fileSize(target.path());
    bool kept = false;
    // The interrupted test matters by itself: after Ctrl-C the code is the abort call's result,
    // and an abort that went well must not put a cut-off file in place of the earlier one.
    if (outcome.code == ZEL_OK && !outcome.interrupted) {
        // The transfer was fine up to here, but without the file in place the command has failed,
        // so the code changes to a local-file error and the commit's reason becomes the detail.
        if (const std::string why = target.commit(); !why.empty()) {
            outcome.code = ZEL_ERR_LOCAL_FILE;
            outcome.detail = why;
        }
    } else {
        // Asked for before discard, so that the cause can still be looked up at the part file's
        // path.
        outcome.detail = localFailure(outcome.code, target.path(), false);
        target.discard();
        kept = target.keepsEarlier();
    }
    outcome.data = transferData(file, exportName, bytes, segments);
    finish(c, outcome);
    // Comes after the outcome and only when the target was discarded; a failed commit leaves kept
    // false and prints no such note.
    if (kept) note(c, "zel2: %s is left as it was\n", file.c_str());
}

// The size of program N as the simulator's directory gives it, for the bar;
// 0 elsewhere, where the entry's layout is the controller's own.
uint64_t simulatorSize(const Context& c, uint32_t program) {
    // Without a bar nobody sees the size, so the extra directory exchange is skipped.
    if (!c.simulator || !progressShown(c)) return 0;
    DirectoryRecord record{};
    uint16_t count = 0;
    uint64_t size = 0;
    // The first entry counts only if its number is the program asked for. If 1234 is asked for and
    // the entry is 1300, size stays 0 and the bar runs without a total. The size is the four bytes
    // after the number.
    if (zel().OpenDirectory(c.link, &record, program, &count) == ZEL_OK && count > 0 && get32(record.entries) == program)
        size = get32(record.entries + 4);
    (void)zel().CloseDirectory(c.link);
    // Neither directory result is reported: the size serves the bar alone, and the upload that
    // follows gives its own error if the program cannot be read.
    return size;
}

void uploadProgram(Context& c, const Options& o) {
    const std::string what = "upload " + std::to_string(o.program);
    // --header-block has no stepwise export, so it is tested first and also clears stepwise below.
    // The command line does not accept it together with --whole.
    const char* exportName = o.headerBlock ? "UpLoadFileNumber" : o.whole ? "UpLoadFile" : "UpLoadFileAsyn";
    const bool stepwise = !o.whole && !o.headerBlock;
    // The size is looked up for a stepwise upload only, since the one-call branch of upload does
    // not use the total.
    upload(
        c, what, o.file, exportName, stepwise, stepwise ? simulatorSize(c, o.program) : 0,
        [&](const char* path) {
            return o.headerBlock ? zel().UpLoadFileNumber(c.link, o.program, path) : zel().UpLoadFile(c.link, o.program, path);
        },
        [&](const char* path, TransferMode mode, uint16_t* segment) {
            return zel().UpLoadFileAsyn(c.link, o.program, path, mode, segment);
        });
}

// The total is passed as 0 because the size is not known beforehand, so the bar follows the growth
// of the part file.
void uploadGeneric(Context& c, const Options& o) {
    const Designation& d = o.designation;
    const std::string what = "upload-gen " + d.text();
    const auto high = static_cast<uint16_t>(d.high);
    const auto middle = static_cast<uint16_t>(d.middle);
    const char* exportName = o.whole ? "UpLoadGenFile" : o.timed ? "UpLoadGenFileAsynTimeOut" : "UpLoadGenFileAsyn";
    upload(
        c, what, o.file, exportName, !o.whole, 0,
        [&](const char* path) { return zel().UpLoadGenFile(c.link, high, middle, d.low, d.namePointer(), path); },
        [&](const char* path, TransferMode mode, uint16_t* segment) {
            // whole needs no test here, as upload runs this lambda only when --whole is absent.
            // The choice has to agree with exportName above.
            if (o.timed)
                return zel().UpLoadGenFileAsynTimeOut(c.link, high, middle, d.low, d.namePointer(), path, mode, segment,
                                                o.timeout);
            return zel().UpLoadGenFileAsyn(c.link, high, middle, d.low, d.namePointer(), path, mode, segment);
        });
}

void addKeepPartial(CLI::App* sub, Options& o) {
    sub->add_flag("--keep-partial", o.keepPartial,
                  "after a failed or stopped download, keep what the controller stored of it instead of deleting it");
}

void addTimeout(CLI::App* sub, Options& o, const char* description) {
    // The each callback runs when the option is parsed and so records its presence, even for the
    // value 0. excludes looks --whole up by name and CLI11 throws if it is not there, so --whole
    // must be added to sub before this function is called.
    addNumber(sub, "--timeout", o.timeout, 0, 0xFFFFFFFFLL, description)
        ->each([&o](const std::string&) { o.timed = true; })
        ->excludes("--whole");
}

}  // namespace

// The options of each command live in a shared_ptr that its callback captures by value, so they
// outlast this function and are still there when CLI11 parses into them. The context is captured
// by reference and must outlive the parse. The callbacks do the work; nothing is transferred here.
void addTransferCommands(CLI::App& app, Context& c) {
    auto d = std::make_shared<Options>();
    CLI::App* down = app.add_subcommand("download", "send a part program from this PC to the controller, as program N");
    down->group(kGroup);
    details(down,
            "The file goes whole and as it is, its \"%\" header line included, so that an upload gives the same "
            "file back; the time and the file's size show while it goes. With --stepwise it goes one segment at a "
            "time with a bar, and the header line is left out. After a failed or stopped download the tool deletes the program when it knows the controller may hold it cut off (a refused segment, an abort), unless --keep-partial; otherwise it says that the program may be incomplete or still the earlier one. The header rule: segment 1 is the file's first chunk (from --start, of 122 bytes, or 975 with --long); from its first \"%\" up to a zero byte the first CR is sought, and everything up to the byte after that CR is left out. The tool refuses to send unless what is left out is empty or one first line that begins with \"%\" and ends in CR LF; --force sends anyway.\n"
            "Example: zel2 download 1234 part.nc");
    addProgram(down, d->program)->required();
    down->add_option("FILE", d->file, "the local file")->required();
    down->add_flag("--stepwise", d->stepwise,
                   "one segment at a time, with a bar and Ctrl-C; the \"%\" header line is left out");
    addKeepPartial(down, *d);
    down->add_flag("--force", d->force,
                   "with --stepwise, send even when segment 1 would leave out more than a \"%\" header line");
    down->callback([&c, d] { downloadProgram(c, *d); });

    auto u = std::make_shared<Options>();
    CLI::App* up = app.add_subcommand("upload", "fetch program N from the controller into a file on this PC");
    up->group(kGroup);
    details(up,
            "The program comes one segment at a time, with a bar, into a part file in a new private folder beside "
            "FILE, which replaces FILE only when the upload succeeds: a failed upload leaves an earlier FILE as it "
            "was. FILE - writes the program to standard output.\n"
            "Example: zel2 upload 1234 back.nc");
    addProgram(up, u->program)->required();
    up->add_option("FILE", u->file, "the local file, or - for standard output")->required();
    // The pointer is kept so that --header-block can exclude this option: each of the two selects
    // a different one-call export.
    auto* whole = up->add_flag("--whole", u->whole, "in one call, without a bar");
    up->add_flag("--header-block", u->headerBlock,
                 "write the program's first block as the first line, then the program (in one call)")
        ->excludes(whole);
    up->callback([&c, u] { uploadProgram(c, *u); });

    auto dg = std::make_shared<Options>();
    CLI::App* downGeneric =
        app.add_subcommand("download-gen", "send a file from this PC to the controller under a designation");
    downGeneric->group(kGroup);
    details(downGeneric,
            "The file is named by HIGH MIDDLE LOW and, with --name, a name of at most 115 characters. Its bytes go "
            "unchanged, one segment at a time, with a bar. After a failed or stopped download the tool deletes the program when it knows the controller may hold it cut off (a refused segment, an abort), unless --keep-partial; otherwise it says that the program may be incomplete or still the earlier one.\n"
            "Example: zel2 download-gen 1 2 3 --name TOOLS.TXT tools.txt");
    addDesignation(downGeneric, dg->designation, kOpenNameRoom);
    downGeneric->add_option("FILE", dg->file, "the local file")->required();
    downGeneric->add_flag("--whole", dg->whole, "in one call, without a bar");
    // Has to follow the --whole flag, which addTimeout refers to by name.
    addTimeout(downGeneric, *dg, "a time-out value for the close, 0 to 4294967295, in the transport's unit");
    addKeepPartial(downGeneric, *dg);
    downGeneric->callback([&c, dg] { downloadGeneric(c, *dg); });

    auto ug = std::make_shared<Options>();
    CLI::App* upGeneric =
        app.add_subcommand("upload-gen", "fetch a file named by its designation from the controller into FILE");
    upGeneric->group(kGroup);
    details(upGeneric,
            "The file is named by HIGH MIDDLE LOW and, with --name, a name of at most 115 characters. It comes one "
            "segment at a time, with a bar, and replaces FILE only when the upload succeeds. FILE - writes it to "
            "standard output.\n"
            "Example: zel2 upload-gen 1 2 3 --name TOOLS.TXT tools.txt");
    addDesignation(upGeneric, ug->designation, kOpenNameRoom);
    upGeneric->add_option("FILE", ug->file, "the local file, or - for standard output")->required();
    upGeneric->add_flag("--whole", ug->whole, "in one call, without a bar");
    addTimeout(upGeneric, *ug, "a time-out value for the open, 0 to 4294967295, in the transport's unit");
    upGeneric->callback([&c, ug] { uploadGeneric(c, *ug); });
}

}  // namespace zel2cli
