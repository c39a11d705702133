#include "progress.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zel2cli {
namespace interrupt {
namespace {

std::atomic<int> presses{0};
std::atomic<int> firstSignal{0};
std::atomic<const char*> message{"\nzel2: stopping after the current call (Ctrl-C again quits at once)\n"};
std::atomic<Zel2HostCancelToken*> watched{nullptr};
std::atomic<decltype(&Zel2HostCancel)> cancelling{nullptr};
std::atomic<bool> stepwiseWatched{false};
std::atomic<const char*> left{nullptr};
std::atomic<const char*> leftoverFile{nullptr};
std::atomic<const char*> leftoverFolder{nullptr};
std::atomic<int> errorOutput{2};

void writeError(const char* text) {
    if (text == nullptr) return;
#if defined(_WIN32)
    _write(errorOutput.load(), text, static_cast<unsigned>(std::strlen(text)));
#else
    const ssize_t ignored = write(errorOutput.load(), text, std::strlen(text));
    (void)ignored;
#endif
}

constexpr int kHangUp = 1;      // SIGHUP
constexpr int kInterrupt = 2;   // SIGINT, and Ctrl-C or Ctrl-Break on Windows

// The first signal's message. Ctrl-C's says what pressing it again does; a
// termination request or a hang-up is no key press, so its message says why
// the tool stops and leaves the key's hint, the text from " (Ctrl-C", out.
void writeFirst(const char* text, int signal) {
    if (text == nullptr) return;
    if (signal == kInterrupt) {
        writeError(text);
        return;
    }
    constexpr char kHead[] = "\nzel2: ";
    constexpr char kHint[] = " (Ctrl-C";
    std::size_t start = 0;
    while (kHead[start] != '\0' && text[start] == kHead[start]) ++start;
    if (kHead[start] != '\0') start = 0;
    std::size_t end = start;
    for (; text[end] != '\0'; ++end) {
        std::size_t i = 0;
        while (kHint[i] != '\0' && text[end + i] == kHint[i]) ++i;
        if (kHint[i] == '\0') break;
    }
    while (end > start && text[end - 1] == '\n') --end;
    writeError(signal == kHangUp ? "\nzel2: the terminal hung up: " : "\nzel2: a termination request: ");
#if defined(_WIN32)
    _write(errorOutput.load(), text + start, static_cast<unsigned>(end - start));
#else
    const ssize_t ignored = write(errorOutput.load(), text + start, end - start);
    (void)ignored;
#endif
    writeError("\n");
}

// Only what is safe in a signal handler: atomics, write, the layer's cancel and _exit.
void pressed(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    const int count = presses.fetch_add(1);
    Zel2HostCancelToken* token = watched.load();
    const auto cancel = cancelling.load();
    if (count == 0) {
        writeFirst(message.load(), signal);
        if (token != nullptr && cancel != nullptr) cancel(token, 1);
        return;
    }
    if (count == 1 && token != nullptr && cancel != nullptr && stepwiseWatched.load()) {
        writeError("\nzel2: stopping without settling (once more quits at once)\n");
        writeError(left.load());
        cancel(token, 2);
        return;
    }
    writeError("\nzel2: interrupted\n");
    if (count == 1) writeError(left.load());
    const char* file = leftoverFile.load();
    const char* folder = leftoverFolder.load();
#if defined(_WIN32)
    // Where the library still holds the file open, this fails and the part stays.
    if (file != nullptr) _unlink(file);
    if (folder != nullptr) _rmdir(folder);
#else
    if (file != nullptr) unlink(file);
    if (folder != nullptr) rmdir(folder);
#endif
    _exit(128 + firstSignal.load());
}

#if defined(_WIN32)
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    pressed(kInterrupt);
    return TRUE;
}
#else
// The interrupted code may be about to read errno: the handler leaves it as it was.
void onSignal(int signal) {
    const int saved = errno;
    pressed(signal);
    errno = saved;
}
#endif

}  // namespace

void install() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the handler, so the first Ctrl-C does not
    // make the current call fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Writing to a closed pipe then returns an error instead of killing the process.
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool requested() { return presses.load() > 0; }

// 128 plus the signal's number, as shells count it: 143 for SIGTERM. Without a recorded signal it
// is kInterrupted.
int exitCode() {
    const int signal = firstSignal.load();
    return signal == 0 ? kInterrupted : 128 + signal;
}

// Only the pointer is kept, so the text must stay valid as long as a signal may print it.
void setMessage(const char* text) { message.store(text); }

void watch(Zel2HostCancelToken* token, decltype(&Zel2HostCancel) cancel, bool stepwise) {
    stepwiseWatched.store(stepwise);
    cancelling.store(cancel);
    watched.store(token);
    // A signal that came before the transfer began stops it at its start.
    if (token != nullptr && cancel != nullptr && presses.load() > 0) cancel(token, 1);
}

void setLeft(const char* text) { left.store(text); }

void setErrorOutput(int descriptor) { errorOutput.store(descriptor); }

void removeOnQuit(const char* file, const char* folder) {
    leftoverFolder.store(folder);
    leftoverFile.store(file);
}

}  // namespace interrupt

bool progressShown(const Context& c) {
    if (c.quiet || c.progress == ProgressMode::Never) return false;
    if (c.progress == ProgressMode::Always) return true;
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    // The stream's own descriptor: a library's trace lines may have descriptor 2 for the call.
    return isatty(fileno(stderr)) != 0;
#endif
}

// Units of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB".
std::string byteText(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

namespace {

std::string durationText(double seconds) {
    char text[32];
    // Rounded to the nearest second before it is split, so 59.6 becomes "1:00", not "0:60". 3725
    // gives "1:02:05".
    const auto whole = static_cast<unsigned long>(seconds + 0.5);
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
    else std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 17188 as "17,188".
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so earlier positions stay valid: 1234567 becomes 1234,567, then
    // 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A line drawn over the last one, padded with spaces to one column short of
// the width, so that it clears what a longer line left and never wraps.
void drawLine(std::string line) {
    const std::size_t room = terminalWidth() - 1;
    if (line.size() > room) line.resize(room);
    line.append(room - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

// The widest of the pieces that fits room, joined by ", ": the first piece
// always, the others in order of what they are worth, dropped last first.
std::string fitted(const std::vector<std::string>& pieces, std::size_t room) {
    for (std::size_t count = pieces.size(); count > 1; --count) {
        std::string line = pieces[0];
        for (std::size_t i = 1; i < count; ++i) line += ", " + pieces[i];
        if (line.size() <= room) return line;
    }
    // The first piece is returned even when it is too long; drawLine cuts it.
    return pieces.empty() ? std::string() : pieces[0];
}

}  // namespace

std::size_t terminalWidth() {
    std::size_t width = 0;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0)
        width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0) width = size.ws_col;
#endif
    if (width == 0)
        if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) width = std::strtoul(columns, nullptr, 10);
    if (width < 20 || width > 1000) width = width == 0 || width > 1000 ? 80 : 20;
    return width;
}

std::string summaryLine(uint64_t bytes, double seconds, uint64_t segments) {
    // Below a millisecond the rate is given as 0, which avoids dividing by almost nothing.
    const double rate = seconds > 0.001 ? static_cast<double>(bytes) / seconds : 0.0;
    return byteText(bytes) + " in " + durationText(seconds) + ", " + byteText(static_cast<uint64_t>(rate)) + "/s, " +
           grouped(segments) + (segments == 1 ? " segment" : " segments");
}

ProgressBar::ProgressBar(const Context& c, std::string label, uint64_t totalBytes)
    : shown_(progressShown(c)), label_(std::move(label)), total_(totalBytes), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { done(); }

void ProgressBar::update(uint64_t bytes, uint64_t segments) {
    // Stored before the early returns, so the closing line has the last figures even if this
    // update is not drawn.
    bytes_ = bytes;
    segments_ = segments;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most ten drawings a second, however short the segments.
    if (now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    draw(false);
}

void ProgressBar::clear() {
    if (!shown_ || finished_) return;
    clearLine();
}

// The widest text byteText gives for a count of at most total.
std::size_t widestBytes(uint64_t total) {
    std::size_t widest = 0;
    for (const uint64_t bytes : {std::min<uint64_t>(total, 1023), std::min<uint64_t>(total, 1024 * 1024 - 1), total})
        widest = std::max(widest, byteText(bytes).size());
    return widest;
}

void ProgressBar::choose(std::size_t width) {
    // The form is chosen once, for the widest figures the transfer can show,
    // so that it keeps its shape to the end: the bar first, at a width of its
    // own, then the figures that fit beside it, most worth first.
    formWidth_ = width;
    const std::size_t room = width - 1;
    const std::size_t head = label_.size() + 1;
    const std::size_t left = room > head ? room - head : 0;
    barWidth_ = 0;
    if (total_ > 0) {
        barWidth_ = std::clamp<std::size_t>(room / 6, 8, 30);
        // A narrow terminal: the bar gives up columns to the share, down to 5.
        while (barWidth_ > 5 && barWidth_ + 3 + 4 > left) --barWidth_;
        if (barWidth_ + 3 + 4 > left) barWidth_ = 0;
    }
    const std::size_t beside = left > (barWidth_ > 0 ? barWidth_ + 3 : 0) ? left - (barWidth_ > 0 ? barWidth_ + 3 : 0) : 0;
    const std::size_t bytes = total_ > 0 ? widestBytes(total_) : 10;
    // A segment count as wide as one of a byte each: more than any transfer needs.
    const std::size_t segments = grouped(total_ > 0 ? total_ : 999999).size() + 9;
    std::vector<std::size_t> widths;
    if (total_ > 0) {
        widths = {5 + bytes + 1 + byteText(total_).size(), segments, 12, bytes + 2};
    } else {
        widths = {bytes, segments, bytes + 2};
    }
    figures_ = 0;
    shortShare_ = false;
    std::size_t used = 0;
    for (const std::size_t w : widths) {
        const std::size_t more = (figures_ == 0 ? 0 : 2) + w;
        if (used + more > beside) break;
        used += more;
        ++figures_;
    }
    // Not even the share and the bytes: the share alone ("45%").
    if (figures_ == 0 && total_ > 0 && beside >= 4) shortShare_ = true;
}

void ProgressBar::draw(bool last) {
    const double elapsed = secondsSince(start_);
    const std::size_t width = terminalWidth();
    if (last) {
        const double rate = elapsed > 0.001 ? static_cast<double>(bytes_) / elapsed : 0.0;
        drawLine(fitted({label_ + ": " + byteText(bytes_) + " in " + durationText(elapsed),
                         byteText(static_cast<uint64_t>(rate)) + "/s",
                         grouped(segments_) + (segments_ == 1 ? " segment" : " segments")},
                        width - 1));
        return;
    }
    if (width != formWidth_) choose(width);
    const double rate = elapsed > 0.001 ? static_cast<double>(bytes_) / elapsed : 0.0;
    const uint64_t shown = total_ > 0 && bytes_ > total_ ? total_ : bytes_;
    const std::string share = total_ > 0 ? std::to_string(shown * 100 / total_) + "%" : "";
    std::vector<std::string> figures;
    const std::string count = grouped(segments_) + (segments_ == 1 ? " segment" : " segments");
    const std::string speed = byteText(static_cast<uint64_t>(rate)) + "/s";
    if (total_ > 0) {
        // The time left keeps its place while it cannot be told, so that the line keeps its shape.
        const std::string remaining = rate > 0 && bytes_ < total_
                                          ? durationText(static_cast<double>(total_ - bytes_) / rate) + " left"
                                          : std::string(bytes_ < total_ ? "--:-- left" : "0:00 left");
        figures = {share + " " + byteText(shown) + "/" + byteText(total_), count, remaining, speed};
    } else {
        figures = {byteText(bytes_), count, speed};
    }
    std::string line = label_ + " ";
    if (barWidth_ > 0) {
        const auto filled = static_cast<std::size_t>(shown * barWidth_ / total_);
        line += "[" + std::string(filled, '#') + std::string(barWidth_ - filled, '.') + "] ";
    }
    if (shortShare_) line += share;
    for (std::size_t i = 0; i < figures_ && i < figures.size(); ++i) line += (i == 0 ? "" : ", ") + figures[i];
    drawLine(line);
}

void ProgressBar::done(bool failed) {
    if (finished_) return;
    finished_ = true;
    if (!shown_) return;
    // A failed transfer leaves no summary that reads as a finished one: the
    // failure's own line says what happened.
    if (failed) {
        clearLine();
        return;
    }
    draw(true);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

void ProgressBar::clearLine() {
    if (drawn_ == std::chrono::steady_clock::time_point{}) return;
    std::fprintf(stderr, "\r%s\r", std::string(terminalWidth() - 1, ' ').c_str());
    std::fflush(stderr);
    drawn_ = {};
}

Ticker::Ticker(const Context& c, std::string label, std::function<std::string()> size)
    : shown_(progressShown(c)), label_(std::move(label)), size_(std::move(size)),
      start_(std::chrono::steady_clock::now()) {
    // Started in the body, once all members are initialized. size_ is called from that thread, so
    // what it refers to must be readable there until stop returns.
    if (shown_) thread_ = std::thread([this] { run(); });
}

Ticker::~Ticker() { stop(); }

void Ticker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        drawLine(label_ + ": " + durationText(secondsSince(start_)) + " elapsed, " + size_());
        if (wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) break;
    }
    if (failed_) {
        std::fprintf(stderr, "\r%s\r", std::string(terminalWidth() - 1, ' ').c_str());
    } else {
        drawLine(label_ + ": " + durationText(secondsSince(start_)) + ", " + size_());
        std::fprintf(stderr, "\n");
    }
    std::fflush(stderr);
}

void Ticker::stop(bool failed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        failed_ = failed;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace zel2cli
