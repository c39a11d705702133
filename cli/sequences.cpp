// The download and upload sequences driven request by request: one open,
// numbered segments, one close, through the transfer layer. The bytes go as
// they are: no header line is left out and no line feed added.
#include <memory>

#include "families.hpp"
#include "help_texts.hpp"
#include "safe_transfer.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Sequences";
// Both generic commands pass this value to addDesignation, so download-gen and upload-gen cannot
// come to differ in it.
constexpr std::size_t kOpenNameRoom = 115;

// One struct serves all four subcommands. Each registers only the options it takes and the rest
// keep their defaults, so transferOf can test every flag without asking which command runs: an
// upload never sets longSegments, a download never sets split.
struct Options {
    uint32_t program = 0;
    Designation designation;
    bool generic = false;
    std::string file;
    uint32_t second = 0;
    bool longSegments = false;
    bool split = false;
    uint32_t timeout = 0;
    // Tells --timeout 0 from no --timeout: both leave timeout at 0, but only the first sets
    // ZH_TIMED.
    bool timed = false;
    Safety safety;
};

// The result borrows from o: path points into o.file, so the options must outlive the transfer and
// file must not change meanwhile. Zel2HostTransferInit runs before any member is set, so that it
// cannot undo a setting.
Zel2HostTransfer transferOf(const Options& o) {
    Zel2HostTransfer transfer{};
    host().Zel2HostTransferInit(&transfer);
    transfer.form = o.generic ? ZH_FORM_GEN_SEQUENCE : ZH_FORM_SEQUENCE;
    transfer.program = o.program;
    transfer.second = o.second;
    if (o.generic) designate(transfer, o.designation);
    if (o.longSegments) transfer.flags |= ZH_LONG_SEGMENTS;
    if (o.split) transfer.flags |= ZH_SPLIT;
    if (o.timed) transfer.flags |= ZH_TIMED;
    transfer.timeout = o.timeout;
    transfer.path = o.file.c_str();
    return transfer;
}

// Describes the transfer for the messages and the record; its form and flags come from transferOf,
// fed by the same options. headerGuard and addsLineFeed keep their false, as the bytes go
// unchanged, and motion stays Stepwise, so Ctrl-C acts after the current segment.
TransferCommand commandOf(const Options& o, const std::string& direction, const char* exportName) {
    TransferCommand command;
    command.what = o.generic ? "sequence " + direction + "-gen " + o.designation.text()
                             : "sequence " + direction + " " + typed(o.program);
    command.subject = o.generic ? fileName(o.designation) : programName(o.program);
    command.exportName = exportName;
    command.file = o.file;
    putText(command.data, "file", o.file);
    return command;
}

void sequenceDownload(Context& c, const Options& o) {
    // The name and the ZH_LONG_SEGMENTS flag both follow longSegments, so the record names the
    // call that the flag asks for.
    runDownload(c, commandOf(o, "download", o.longSegments ? "WriteDownLoadSegmentLong" : "WriteDownLoadSegment"),
                transferOf(o), o.safety);
}

void sequenceUpload(Context& c, const Options& o) {
    // With --split a segment takes two exports, so data.export carries both names in one string.
    runUpload(c, commandOf(o, "upload", o.split ? "ReadUpLoadSegReq, ReadUpLoadSegResp" : "ReadUpLoadSegment"),
              transferOf(o));
}

void addDownload(CLI::App* sequence, Context& c, bool generic) {
    // CLI11 writes parsed values into this struct after addDownload has returned, so it lives on
    // the heap and the lambdas below hold shares of it.
    auto o = std::make_shared<Options>();
    o->generic = generic;
    CLI::App* sub = generic ? sequence->add_subcommand("download-gen", "send FILE under a designation, request by "
                                                                       "request")
                            : sequence->add_subcommand("download", "send FILE as program N, request by request");
    if (generic) addDesignation(sub, o->designation, kOpenNameRoom);
    else addProgram(sub, o->program)->required();
    sub->add_option("FILE", o->file, "the local file")->required();
    if (!generic)
        addNumber(sub, "--second", o->second, 0, 0xFFFFFFFFLL, kSecondHelp);
    // A 1000-byte file takes nine segments of 122 bytes (eight full, then 24) or two of 978 (978,
    // then 22).
    sub->add_flag("--long", o->longSegments, "segments of 978 bytes instead of 122");
    addNumber(sub, "--timeout", o->timeout, 0, 0xFFFFFFFFLL, timeoutHelp("the close"))
        ->each([o](const std::string&) { o->timed = true; });
    addSafetyOptions(sub, o->safety);
    details(sub, std::string("Segments of 122 bytes, numbered from 1, carry the file as it is, with no header "
                             "rule, then the close ends the sequence. A failed segment and Ctrl-C close it too.\n") +
                     kDownloadSafety + "\nExample: zel2 sequence " +
                     (generic ? "download-gen 1 2 3 --name TOOLS.TXT tools.txt" : "download 1234 part.nc --long"));
    sub->callback([&c, o] { sequenceDownload(c, *o); });
}

void addUpload(CLI::App* sequence, Context& c, bool generic) {
    auto o = std::make_shared<Options>();
    o->generic = generic;
    CLI::App* sub = generic ? sequence->add_subcommand("upload-gen", "fetch a file named by its designation into FILE, "
                                                                     "request by request")
                            : sequence->add_subcommand("upload", "fetch program N into FILE, request by request");
    if (generic) addDesignation(sub, o->designation, kOpenNameRoom);
    else addProgram(sub, o->program)->required();
    sub->add_option("FILE", o->file, "the local file, or - for standard output")->required();
    sub->add_flag("--split", o->split, "ask for each segment and take its reply in two calls");
    // A numbered upload has no timeout option: timed stays false and ZH_TIMED is not set.
    if (generic)
        addNumber(sub, "--timeout", o->timeout, 0, 0xFFFFFFFFLL, timeoutHelp("the open"))
            ->each([o](const std::string&) { o->timed = true; });
    details(sub, std::string("Segments are asked for from 1 until the controller marks the last; the close then "
                             "ends the sequence, and on a failure or Ctrl-C ends it early. As with upload, FILE is "
                             "replaced only on success.\nExample: zel2 sequence ") +
                     (generic ? "upload-gen 1 2 3 --name TOOLS.TXT back.txt" : "upload 1234 back.nc --split"));
    sub->callback([&c, o] { sequenceUpload(c, *o); });
}

}  // namespace

// Exactly one subcommand must follow, so a bare "zel2 sequence" is a usage error. Each call below
// makes its own Options, so values parsed for one command cannot reach another.
void addSequenceCommands(CLI::App& app, Context& c) {
    CLI::App* sequence = app.add_subcommand("sequence", "send or fetch a file request by request, the bytes as they are")
                             ->group(kGroup)
                             ->require_subcommand(1);
    addDownload(sequence, c, false);
    addDownload(sequence, c, true);
    addUpload(sequence, c, false);
    addUpload(sequence, c, true);
}

}  // namespace zel2cli
