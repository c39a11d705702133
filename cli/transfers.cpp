// Downloads and uploads of numbered programs and of generic files, each one
// call of the transfer layer (safe_transfer.hpp).
//
// A numbered download goes whole through DownLoadFile by default, which keeps
// the file's bytes, its "%" header line included, so that an upload gives the
// same file back. --stepwise uses DownLoadFileAsyn, which leaves the header
// line out. Uploads and generic downloads move the same bytes either way, so
// they go stepwise, with a bar, unless --whole is given.
#include <memory>

#include "../sim/bytes.hpp"
#include "families.hpp"
#include "local_files.hpp"
#include "help_texts.hpp"
#include "progress.hpp"
#include "safe_transfer.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Transfers";
// Passed on as the header guard's chunk: segment 1 of a stepwise download is bytes 0 to 121 of the
// file, the part the header rule is about.
constexpr std::size_t kSegmentBytes = 122;
// A generic name in the open requests: 128 bytes less the fields ahead of it and its zero.
constexpr std::size_t kOpenNameRoom = 115;

// One type serves all four commands, each with its own instance. A command registers options just
// for the fields it uses, so the others keep these defaults: headerBlock, for instance, stays
// false outside upload.
struct Options {
    uint32_t program = 0;
    Designation designation;
    std::string file;
    bool stepwise = false;
    bool whole = false;
    bool headerBlock = false;
    uint32_t timeout = 0;
    // Set while parsing when --timeout is given, because the number alone cannot tell: an explicit
    // --timeout 0 must choose the time-out export too, and timeout is also 0 when the option is
    // absent.
    bool timed = false;
    bool force = false;
    Safety safety;
};

Json fileData(const std::string& file) {
    Json data = Json::object();
    putText(data, "file", file);
    return data;
}

// The transfer borrows the path: it holds file's own character pointer, so file must stay alive
// and unchanged until the transfer has run. The callers pass the file of their Options, which the
// command's callback keeps alive; a temporary string would leave a dangling pointer. Form and path
// are set after the init call so that it cannot overwrite them.
Zel2HostTransfer transferOf(uint32_t form, const std::string& file) {
    Zel2HostTransfer transfer{};
    host().Zel2HostTransferInit(&transfer);
    transfer.form = form;
    transfer.path = file.c_str();
    return transfer;
}

// ---- Downloads ------------------------------------------------------------------

void downloadProgram(Context& c, const Options& o) {
    TransferCommand command;
    command.what = "download " + typed(o.program);
    command.subject = programName(o.program);
    // The export name, the motion and the form given to transferOf are separate choices on the
    // same flag. Change them together, or the command describes one export while the transfer asks
    // for the form of another.
    command.exportName = o.stepwise ? "DownLoadFileAsyn" : "DownLoadFile";
    command.motion = o.stepwise ? Motion::Stepwise : Motion::Whole;
    command.file = o.file;
    command.data = fileData(o.file);
    // Only the stepwise form leaves the first line out, so only there could program text be lost
    // with it; a whole download sends that line as it is.
    command.headerGuard = o.stepwise;
    command.addsLineFeed = true;
    command.guardChunk = kSegmentBytes;
    command.force = o.force;
    Zel2HostTransfer transfer = transferOf(o.stepwise ? ZH_FORM_FILE_ASYN : ZH_FORM_FILE, o.file);
    transfer.program = o.program;
    runDownload(c, command, transfer, o.safety);
}

// A designated file's transfer, either way: whole, stepwise, or stepwise with
// a time-out.
struct Designated {
    TransferCommand command;
    Zel2HostTransfer transfer;
};
// Makes the same three-way choice for the export's name and for the form, in the same order:
// whole, then timed, then plain stepwise. A download with --timeout 500 gets
// DownLoadGenFileAsynTimeOut and ZH_FORM_GEN_FILE_ASYN_TIMEOUT. Returning by value is fine because
// the path points into o.file and not into the result, but o must outlive the result.
Designated designatedTransfer(const Options& o, bool download) {
    Designated d;
    d.command.what = (download ? "download-gen " : "upload-gen ") + o.designation.text();
    d.command.subject = fileName(o.designation);
    d.command.exportName = download ? (o.whole ? "DownLoadGenFile" : o.timed ? "DownLoadGenFileAsynTimeOut" : "DownLoadGenFileAsyn")
                                    : (o.whole ? "UpLoadGenFile" : o.timed ? "UpLoadGenFileAsynTimeOut" : "UpLoadGenFileAsyn");
    d.command.motion = o.whole ? Motion::Whole : Motion::Stepwise;
    d.command.file = o.file;
    d.command.data = fileData(o.file);
    d.transfer = transferOf(
        o.whole ? ZH_FORM_GEN_FILE : o.timed ? ZH_FORM_GEN_FILE_ASYN_TIMEOUT : ZH_FORM_GEN_FILE_ASYN, o.file);
    designate(d.transfer, o.designation);
    // Copied for every form; without --timeout it is 0 and the form is one of the two that have no
    // time-out in their name.
    d.transfer.timeout = o.timeout;
    return d;
}

void downloadGeneric(Context& c, const Options& o) {
    Designated d = designatedTransfer(o, true);
    runDownload(c, d.command, d.transfer, o.safety);
}

// ---- Uploads --------------------------------------------------------------------

// The size of program N as the simulator's directory gives it, for the bar;
// 0 elsewhere, where the entry's layout is the controller's own.
uint64_t simulatorSize(const Context& c, uint32_t program) {
    // Without the simulator or a visible bar the size has no use, so no directory request is made.
    if (!c.simulator || !progressShown(c)) return 0;
    DirectoryRecord record{};
    uint16_t count = 0;
    // Stays 0 unless the open succeeds, an entry comes back and its first four bytes hold the
    // number asked for; the next four are then the size. The number is compared because another
    // program's entry would give the bar a wrong total.
    uint64_t size = 0;
    if (zel().OpenDirectory(c.link, &record, program, &count) == ZEL_OK && count > 0 && zelsim::Request({record.entries, 4}).u32(0) == program)
        size = zelsim::Request({record.entries + 4, 4}).u32(0);
    (void)zel().CloseDirectory(c.link);
    // The directory has been closed whatever the open answered, and the close's result is dropped:
    // a failure here costs the bar its total, not the upload.
    return size;
}

void uploadProgram(Context& c, const Options& o) {
    // Stepwise is the default and gives way to either one-call form. The parser refuses --whole
    // together with --header-block, so at most one of the two is set here.
    const bool stepwise = !o.whole && !o.headerBlock;
    TransferCommand command;
    command.what = "upload " + typed(o.program);
    command.subject = programName(o.program);
    command.exportName = o.headerBlock ? "UpLoadFileNumber" : o.whole ? "UpLoadFile" : "UpLoadFileAsyn";
    command.motion = stepwise ? Motion::Stepwise : Motion::Whole;
    command.file = o.file;
    command.data = fileData(o.file);
    // Looked up before the transfer starts, since it makes directory calls of its own on c.link.
    command.total = stepwise ? simulatorSize(c, o.program) : 0;
    Zel2HostTransfer transfer = transferOf(
        o.headerBlock ? ZH_FORM_FILE_NUMBER : o.whole ? ZH_FORM_FILE : ZH_FORM_FILE_ASYN, o.file);
    transfer.program = o.program;
    runUpload(c, command, transfer);
}

void uploadGeneric(Context& c, const Options& o) {
    Designated d = designatedTransfer(o, false);
    runUpload(c, d.command, d.transfer);
}

// Call this after --whole has been added to sub: CLI11 looks the excluded option up by name at
// once and throws when it is not there. The handler keeps a reference to o, so o must live until
// parsing is over.
void addTimeout(CLI::App* sub, Options& o, const std::string& description) {
    addNumber(sub, "--timeout", o.timeout, 0, 0xFFFFFFFFLL, description)
        ->each([&o](const std::string&) { o.timed = true; })
        ->excludes("--whole");
}

}  // namespace

// Options bind to the fields of an Options held by shared_ptr, and the command's callback holds a
// copy of that pointer. This keeps the fields alive after the function has returned, through
// parsing and the run. The context is captured by reference and has to outlive app.
void addTransferCommands(CLI::App& app, Context& c) {
    auto d = std::make_shared<Options>();
    CLI::App* down = app.add_subcommand("download", "send a part program from this PC to the controller, as program N");
    down->group(kGroup);
    details(down,
            std::string("The file goes whole and as it is, its \"%\" header line included, so that an upload gives "
                        "the same file back; the time and the file's size show while it goes. With --stepwise it "
                        "goes one segment at a time with a bar, and the header line is left out.\n") +
                kDownloadSafety + "\nThe header rule, with --stepwise: segment 1 is the file's first 122 bytes. " +
                kHeaderRule + "\nExample: zel2 download 1234 part.nc");
    addProgram(down, d->program)->required();
    down->add_option("FILE", d->file, "the local file")->required();
    down->add_flag("--stepwise", d->stepwise,
                   "one segment at a time, with a bar and Ctrl-C; the \"%\" header line is left out");
    addSafetyOptions(down, d->safety);
    down->add_flag("--force", d->force,
                   "with --stepwise, send even when segment 1 would leave out more than a \"%\" header line");
    down->callback([&c, d] { downloadProgram(c, *d); });

    auto u = std::make_shared<Options>();
    CLI::App* up = app.add_subcommand("upload", "fetch program N from the controller into a file on this PC");
    up->group(kGroup);
    details(up, std::string("The program comes one segment at a time, with a bar. ") + kUploadTarget +
                    "\nExample: zel2 upload 1234 back.nc");
    addProgram(up, u->program)->required();
    up->add_option("FILE", u->file, "the local file, or - for standard output")->required();
    // The pointer is kept so that --header-block can exclude this flag: each of them selects a
    // different one-call form.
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
            std::string("The file is named by HIGH MIDDLE LOW and, with --name, a name of at most 115 characters. "
                        "Its bytes go unchanged, one segment at a time, with a bar.\n") +
                kDownloadSafety + "\nExample: zel2 download-gen 1 2 3 --name TOOLS.TXT tools.txt");
    // A name of 115 characters and its zero take 116 of the request's 128 bytes, which leaves 12
    // for the fields ahead of it.
    addDesignation(downGeneric, dg->designation, kOpenNameRoom);
    downGeneric->add_option("FILE", dg->file, "the local file")->required();
    // Has to come before addTimeout, which refers to it by name.
    downGeneric->add_flag("--whole", dg->whole, "in one call, without a bar");
    addTimeout(downGeneric, *dg, timeoutHelp("the close"));
    addSafetyOptions(downGeneric, dg->safety);
    downGeneric->callback([&c, dg] { downloadGeneric(c, *dg); });

    auto ug = std::make_shared<Options>();
    CLI::App* upGeneric =
        app.add_subcommand("upload-gen", "fetch a file named by its designation from the controller into FILE");
    upGeneric->group(kGroup);
    details(upGeneric,
            std::string("The file is named by HIGH MIDDLE LOW and, with --name, a name of at most 115 characters. "
                        "It comes one segment at a time, with a bar. ") +
                kUploadTarget + "\nExample: zel2 upload-gen 1 2 3 --name TOOLS.TXT tools.txt");
    addDesignation(upGeneric, ug->designation, kOpenNameRoom);
    upGeneric->add_option("FILE", ug->file, "the local file, or - for standard output")->required();
    upGeneric->add_flag("--whole", ug->whole, "in one call, without a bar");
    addTimeout(upGeneric, *ug, timeoutHelp("the open"));
    upGeneric->callback([&c, ug] { uploadGeneric(c, *ug); });

    addRecoverCommand(app, c);
}

}  // namespace zel2cli
