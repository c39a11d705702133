// What every transfer command shares. Each builds one Zel2HostTransfer and
// hands it to the transfer layer (zel2host), which checks the local file,
// backs up the controller's copy, sends, verifies, and settles a failure or a
// stop by what it reads back. The tool shows the layer's progress as its bar,
// its log as notes, turns Ctrl-C into the layer's cancel token, and prints the
// layer's outcome record as the command's outcome.
#pragma once

#include <cstdint>
#include <string>

#include "common.hpp"

namespace zel2cli {

// The layer's settings that every download command takes.
struct Safety {
    bool noBackup = false;
    bool noVerify = false;
    bool restoreOnMismatch = false;
    bool keepPartial = false;
};

// Adds --no-backup, --no-verify, --restore-on-mismatch and --keep-partial.
void addSafetyOptions(CLI::App* sub, Safety& safety);

// How the export moves the file: call by call (a bar, Ctrl-C after the
// current segment) or in one blocking call (a ticker; Ctrl-C takes effect
// when the call returns).
enum class Motion { Stepwise, Whole };

struct TransferCommand {
    std::string what;            // the command as given, "download 7": messages and the bar's label
    std::string subject;         // what it writes or reads on the controller: "program 7", "file 1 2 3 a.txt"
    const char* exportName = ""; // the export that moves the file, for data.export
    Motion motion = Motion::Stepwise;
    std::string file;            // the local file as given ("-": standard output), or the first of files
    Json data = Json::object();  // the command's own fields (file or files, programs) before the outcome's
    uint64_t total = 0;          // the bar's total where the layer knows none (an upload's size), 0: unknown
    bool headerGuard = false;    // the form leaves out a "%" header line of segment 1 (header_guard.hpp)
    uint64_t guardStart = 0;     // where segment 1 begins, from 1 (0 and 1: the file's start)
    std::size_t guardChunk = 0;  // segment 1's size
    bool force = false;          // --force: send whatever the header rule leaves out
    bool countsResends = false;  // the form resends segments the controller asks for again: data.resends
    bool addsLineFeed = false;   // the export adds a line feed to a last chunk that lacks one
};

// Runs a download through the layer and prints its outcome.
void runDownload(Context& c, const TransferCommand& command, Zel2HostTransfer transfer, const Safety& safety);

// Runs an upload through the layer and prints its outcome.
void runUpload(Context& c, const TransferCommand& command, Zel2HostTransfer transfer);

// "program 204", or "file 1 2 3 a.txt".
std::string programName(uint32_t program);
std::string fileName(const Designation& designation);

// Fills the designation's members of a transfer.
void designate(Zel2HostTransfer& transfer, const Designation& designation);

// zel2 recover [--link N]: settles what a process that ended mid-transfer left.
void addRecoverCommand(CLI::App& app, Context& c);

}  // namespace zel2cli
