// The shared part of the tool: the link and output settings every command
// sees, number options with their ranges, and how an outcome is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "library.hpp"
#include "zel2.h"

#if defined(_WIN32)
#define ZEL2CLI_PRINTF
#else
#define ZEL2CLI_PRINTF __attribute__((format(printf, 2, 3)))
#endif

namespace zel2cli {

using Json = nlohmann::ordered_json;

constexpr int kSuccess = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoTransport = 3;  // the transport or the library cannot be loaded
constexpr int kInterrupted = 130;

enum class ProgressMode { Automatic, Always, Never };

// What the global options say, and the exit code the command leaves.
struct Context {
    uint32_t link = 0;
    bool json = false;
    bool quiet = false;
    ProgressMode progress = ProgressMode::Automatic;
    bool verbose = false;
    bool simulator = false;  // the transport is the controller simulator
    int exitCode = kSuccess;
    std::string command;     // the command's name alone, e.g. "sequence upload"
    Json args = Json::object();  // its arguments as given, by name
};

// Program numbers travel in 24 bits: the open requests carry the file kind in
// the identifier's top byte, so a larger number would name another program.
constexpr uint64_t kProgramLimit = 1u << 24;

// ---- Numbers ----------------------------------------------------------------

// Reads decimal, or hexadecimal after 0x, with an optional minus sign; false
// when the text is no number or does not fit 64 bits.
bool readNumber(const std::string& text, int64_t& value);

// A value, name or path the user gave, as every message shows it: as it is
// when it is plain; in double quotes when it is empty or holds spaces or
// anything a terminal would act on, with the line feed, the escape and other
// control characters written as \n, \r, \t or \xNN (and a quote as \"), so
// that a name can never put a false line or a colour on the terminal.
std::string shown(const std::string& text);
// Free text that may carry such a name (a line of the transfer layer's log, a
// detail): control characters escaped as shown escapes them, no quotes added.
std::string printable(const std::string& text);

// A number option's text as the user typed it ("0x20"), once its validator
// has seen it; else the value in decimal. Bound by where the value is kept.
std::string typed(const void* target, uint64_t value);
template <typename T>
std::string typed(const T& target) {
    return typed(static_cast<const void*>(&target), static_cast<uint64_t>(target));
}

// A validator that accepts a number from least to most, in decimal or after
// 0x, and hands it on in plain decimal (the parser reads a leading 0 as
// octal); why, when given, says where the limit comes from.
CLI::Validator numberIn(int64_t least, int64_t most, const std::string& why = "", const void* target = nullptr);

// Text broken into lines of at most width columns; a line feed starts a paragraph line.
std::string wrap(const std::string& text, std::size_t width = 78);
// The longer explanation below a command's own help: paragraphs separated by
// line feeds, the last of them the command's own "Example: zel2 ..." line.
void details(CLI::App* sub, const std::string& text);

// Adds a number option or positional bound to target, in the given range.
template <typename T>
CLI::Option* addNumber(CLI::App* app, const std::string& name, T& target, int64_t least, int64_t most,
                       const std::string& description, const std::string& why = "") {
    return app->add_option(name, target, description)->transform(numberIn(least, most, why, &target))->type_name("NUMBER");
}

CLI::Option* addProgram(CLI::App* app, uint32_t& target, const std::string& description = "the program number");

// The generic file designation: three values of which the controller takes
// the low 8 bits, so the tool accepts 0 to 255, and an optional name.
struct Designation {
    uint32_t high = 0;
    uint32_t middle = 0;
    uint32_t low = 0;
    std::string name;
    bool named = false;
    const char* namePointer() const { return named ? name.c_str() : nullptr; }
    std::string text() const;
};
// Adds HIGH MIDDLE LOW and --name, the name at most nameRoom characters.
void addDesignation(CLI::App* app, Designation& designation, std::size_t nameRoom);

// Bytes given as hexadecimal text: "0A0B", "0a 0b" or "0a,0b" (several arguments joined).
bool readHexBytes(const std::vector<std::string>& parts, std::vector<uint8_t>& bytes, std::string& problem);

// ---- Output -------------------------------------------------------------------

std::string statusText(StatusCode code);

// Little-endian fields of object data, written (they are read through the simulator's reader, sim/bytes.hpp).
void put32(uint8_t* bytes, uint32_t value);
void put16(uint8_t* bytes, uint16_t value);

std::string hexString(const uint8_t* bytes, std::size_t count);
// The hexadecimal and text rows a person reads; nothing in JSON mode.
void hexDump(const Context& c, const uint8_t* bytes, std::size_t count);

// Whether standard input and standard error are both a terminal: a person may be asked.
bool onTerminal();

// Prints a line for people on standard output; nothing in JSON mode.
void say(const Context& c, const char* format, ...) ZEL2CLI_PRINTF;
// A note for people on standard error, unless --quiet or JSON mode.
void note(const Context& c, const char* format, ...) ZEL2CLI_PRINTF;

// Which phase marks a transfer's codes may carry.
enum class Direction { Any, Download, Upload };

// The outcome of one command.
struct Outcome {
    explicit Outcome(std::string command, StatusCode result = ZEL_OK) : what(std::move(command)), code(result) {}
    std::string what;         // the command as the user gave it, e.g. "upload 1234"
    StatusCode code;
    bool transfer = false;    // a transfer driver's result, which may carry a phase mark
    bool interrupted = false; // stopped by Ctrl-C
    bool toStandardError = false; // standard output carries the command's data (upload N -)
    std::string detail;       // what the tool found out beyond the code, e.g. about a local file
    std::vector<std::string> warnings; // lines for the user after the result, e.g. what a failure left
    std::string status;       // the status text, when the tool's own refusal replaces the library's
    bool doubtful = false;    // the call succeeded, but what it gave is in doubt: status says so instead of
                              // "success", on standard error even with --quiet
    std::string phase;        // the failed step's phase, when the code carries none (a code of the layer's)
    uint32_t stepPhase = 0;   // PHASE_* of the failed step as the layer reports it; 0 when it cannot tell
    StatusCode stepCode = 0;  // the failed step's own code, where code is the layer's verdict on the transfer
    Direction direction = Direction::Any; // a transfer's direction, for the phases a transport failure may carry
    std::string refused;      // what a negative reply refused, in words: "start the NC" (default: the request)
    unsigned reason = 0;      // the controller's reason in a negative reply the export hands over; 0: none
    Json data = Json::object();
};

// Prints the outcome (the status in ZelStatusText's words, or one JSON
// object) and sets the exit code: 0, 1 for a failed call, 130 when interrupted.
void finish(Context& c, const Outcome& outcome);

// A failure the tool finds before any call, reported as the library would
// report it: a local file that cannot be used gives ZEL_ERR_LOCAL_FILE.
void finishLocal(Context& c, const std::string& what, const std::string& detail);

// A download the tool refuses before anything is sent, e.g. for what the
// header rule would drop: ZEL_ERR_ARGUMENT with the tool's reason.
void finishRefused(Context& c, const std::string& what, const std::string& detail);

// Writes one JSON record on the stream: a name or text that is not valid
// UTF-8 is written with each bad byte replaced by U+FFFD.
void writeJson(std::FILE* stream, const Json& record);

// The object with, beside each string field (or array of strings) that is
// not valid UTF-8, a field of the same name and "_hex" with the exact bytes.
Json withExactNames(const Json& object);
// The head every JSON record of the tool begins with: the command, its
// arguments (names that are not UTF-8 kept exactly), the code and its words.
Json recordHead(const Context& c, const std::string& command, const Json& code, const std::string& status);

// A string field, and beside it name_hex with the exact bytes when the text is not valid UTF-8.
void putText(Json& object, const std::string& name, const std::string& text);

// The controller's status byte a code carries ("controller status N"), or 0.
unsigned controllerStatus(StatusCode code);
// The simulator's documented meaning of a controller status (0 to 255) or of
// a failure code of the simulator or the tracer (0x8001 and up), or empty.
std::string simulatorMeaning(unsigned code);

// The phase mark's name when the code carries one, else empty.
std::string phaseName(StatusCode code);

// A status code above 0x7FFF that is none of the library's or the layer's
// own: a transport's failure code, perhaps with a phase mark ORed in.
bool transportFailure(StatusCode code);

// One way to read a transport failure: the phase mark a transfer step ORed
// in (0: none) and the transport's own code. The OR cannot be undone from the
// number alone: 0x3A00 | 0x8101 and 0x3B00 | 0x8001 both read 0xBB01.
struct Reading {
    unsigned phase;
    unsigned transport;
};
// Every reading of a transport failure: with each phase mark of the
// direction that fits in it, and, when unmarked is set, as a code handed on
// unchanged. The mark's own bits are read as the mark's.
std::vector<Reading> readingsOf(StatusCode code, Direction direction, bool unmarked);

// "download open or segment": the phases of several readings in few words.
std::string phasesText(const std::vector<Reading>& readings);
// "0x8101 or 0x8001".
std::string transportCodesText(const std::vector<Reading>& readings);

// Whether the simulator is replaying a trace (ZEL2_SIM_REPLAY), so that its
// divergence code means the replay left the trace.
bool replaying(const Context& c);
// The simulator's code for a call that left the replayed trace.
bool divergence(unsigned transport);

// Standard output could not take what was written to it: why, as
// "no space left on device", or empty while it is fine. Flushes it first.
std::string standardOutputProblem();
// Flushes standard output, keeping why it failed, if it did, for standardOutputProblem.
void flushStandardOutput();

}  // namespace zel2cli
