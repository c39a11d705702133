// The help's paragraphs that several commands share, each written once here
// and used where a command is made. Each is one paragraph; the help wraps it.
#pragma once

#include <string>

namespace zel2cli {

// What every download command does to keep the controller's copy safe: the
// backup, the read-back, and how a failure or a stop is settled.
inline constexpr const char* kDownloadSafety =
    "Before the first request the tool reads the controller's copy of the target into a backup in the state "
    "folder (--no-backup: not), and after sending it reads the target back and compares it with what the "
    "controller should hold (--no-verify: not). A failure or a stop is settled by what it reads back: the "
    "earlier copy is left as it is, a cut-off copy is replaced by the backup, or deleted where there was no "
    "earlier program (--keep-partial keeps it); nothing is touched on a guess. The outcome says what the "
    "controller holds: verified, unverified, unchanged, nothing_stored, stored_despite_error, stored_differs, "
    "restored, deleted, partial_kept or unknown.";

// Where an upload's bytes go until it has succeeded.
inline constexpr const char* kUploadTarget =
    "The program comes into a part file in a new private folder beside FILE, which replaces FILE only when the "
    "upload succeeds, keeping FILE's mode: a failed upload leaves an earlier FILE as it was. A FILE the user may "
    "not write, a symbolic link or a folder is refused before the first request. A FIFO or a device gets the "
    "bytes once the upload has succeeded and is never replaced; FILE - writes the program to standard output.";

// How segment 1 loses its "%" header line; it follows the sentence that says
// what segment 1 is for the command.
inline constexpr const char* kHeaderRule =
    "From segment 1's first \"%\" up to a zero byte the first CR is sought, and everything up to the byte after "
    "that CR is left out. The tool refuses to send unless what is left out is empty or one first line that "
    "begins with \"%\" and ends in CR LF; --force sends anyway.";

// The machines a shop's command covers (backup, compare, push).
inline constexpr const char* kMachines =
    "Each machine covers the programs its programs setting names (all without one); DIR/<machine>/masters/ holds "
    "what it should run, files named by the decimal program number, or gen-HH-MM-LL-NAME for a designated file. "
    "The machines run at once, one thread per link; exit codes are the worst machine's.";

// A --timeout option's help, for the request it times ("the close", "the open").
inline std::string timeoutHelp(const std::string& request) {
    return "a time-out for " + request + ", 0 to 4294967295 milliseconds, handed to the transport's timed send "
           "and receive (the simulator records it and does not wait)";
}

// --second: the open request's value beside the program number.
inline constexpr const char* kSecondHelp =
    "a value the open request carries beside the program number, 0 to 4294967295; what it selects is the "
    "controller's (default 0)";

}  // namespace zel2cli
