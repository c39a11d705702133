// Progress on standard error while a transfer runs, and Ctrl-C.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common.hpp"
#include "zel2host.h"

namespace zel2cli {

// Ctrl-C, SIGTERM and SIGHUP. The first sets a flag that a command looks at
// between its calls, and asks the transfer being watched to stop and settle;
// the second asks a stepwise transfer to stop without settling (a third then
// quits), and otherwise ends the process at once with 128 + the signal's
// number (130 for Ctrl-C), since a call may wait on a busy link without end.
// Before it quits, or skips the settling, it says what the transfer may leave.
// SIGPIPE is ignored: a closed standard output is a write error.
namespace interrupt {
void install();
bool requested();
// 128 + the number of the first signal that stopped the tool (130 for Ctrl-C).
int exitCode();
// What the first signal writes to standard error (kept, not copied).
void setMessage(const char* message);
// The transfer the signals stop through cancel; stepwise when it can stop
// between exchanges. Null: none.
void watch(Zel2HostCancelToken* token, decltype(&Zel2HostCancel) cancel, bool stepwise);
// What a second signal says first about what the transfer may leave on the
// controller and where the backup and the intent record are (kept, not
// copied; it may be replaced at any time, null for nothing).
void setLeft(const char* text);
// A file, and its folder, that a signal which quits at once removes first (an
// upload's part), so that none is left behind (kept, not copied; null for none).
void removeOnQuit(const char* file, const char* folder);
// Where the signals write what they say: standard error (2), or another
// descriptor while standard error is kept from a library call's trace lines.
void setErrorOutput(int descriptor);
}  // namespace interrupt

// Whether progress is drawn: never with --quiet, always with --progress
// always, else only when standard error is a terminal.
bool progressShown(const Context& c);

std::string byteText(uint64_t bytes);

// The width of the terminal on standard error, asked afresh each time so
// that a resize is followed: TIOCGWINSZ (the console's window on Windows),
// else COLUMNS, else 80.
std::size_t terminalWidth();

// "2.0 MiB in 0:37, 55.4 KiB/s, 17,188 segments".
std::string summaryLine(uint64_t bytes, double seconds, uint64_t segments);

// A bar for a stepwise transfer: bytes and segments, rate and, when the total
// is known, the bar, the share done and the time left. Redrawn on one line at
// most ten times a second, never wider than the terminal, in one form for the
// whole transfer: it is chosen at the first draw for the widest figures the
// transfer can show, the bar keeps its width and the figures least worth are
// left out. A finished transfer leaves one summary line; a failed one none.
class ProgressBar {
public:
    ProgressBar(const Context& c, std::string label, uint64_t totalBytes);
    ~ProgressBar();
    void update(uint64_t bytes, uint64_t segments);
    // Clears the bar's line for a note; the next update draws it again.
    void clear();
    // Ends the bar: the summary line, or for a failed transfer nothing.
    void done(bool failed = false);

private:
    void draw(bool last);
    void choose(std::size_t width);
    void clearLine();
    bool shown_;
    std::string label_;
    uint64_t total_;
    uint64_t bytes_ = 0;
    uint64_t segments_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
    bool finished_ = false;
    // The form: for this terminal width, the bar's width (0: none), the
    // figures shown, and the share alone when no figure fits.
    std::size_t formWidth_ = 0;
    std::size_t barWidth_ = 0;
    std::size_t figures_ = 0;
    bool shortShare_ = false;
};

// Elapsed time while one blocking call runs, with a size that the caller
// reads afresh each time (the file's size, or the bytes written so far).
class Ticker {
public:
    Ticker(const Context& c, std::string label, std::function<std::string()> size);
    ~Ticker();
    // Ends the ticker: its last line, or for a failed call none.
    void stop(bool failed = false);

private:
    void run();
    bool shown_;
    std::string label_;
    std::function<std::string()> size_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace zel2cli
