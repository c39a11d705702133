#include "progress.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Only what is safe in a signal handler: atomics, write, the layer's cancel and _exit.
void pressed(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    const int count = presses.fetch_add(1);
    Zel2HostCancelToken* token = watched.load();
    const auto cancel = cancelling.load();
    if (count == 0) {
        writeError(message.load());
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
    pressed(2);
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
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool requested() { return presses.load() > 0; }

int exitCode() {
    const int signal = firstSignal.load();
    return signal == 0 ? kInterrupted : 128 + signal;
}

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
    return isatty(2) != 0;
#endif
}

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
    if (ioctl(2, TIOCGWINSZ, &size) == 0) width = size.ws_col;
#endif
    if (width == 0)
        if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) width = std::strtoul(columns, nullptr, 10);
    if (width < 20 || width > 1000) width = width == 0 || width > 1000 ? 80 : 20;
    return width;
}

std::string summaryLine(uint64_t bytes, double seconds, uint64_t segments) {
    const double rate = seconds > 0.001 ? static_cast<double>(bytes) / seconds : 0.0;
    return byteText(bytes) + " in " + durationText(seconds) + ", " + byteText(static_cast<uint64_t>(rate)) + "/s, " +
           grouped(segments) + (segments == 1 ? " segment" : " segments");
}

ProgressBar::ProgressBar(const Context& c, std::string label, uint64_t totalBytes)
    : shown_(progressShown(c)), label_(std::move(label)), total_(totalBytes), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { done(); }

void ProgressBar::update(uint64_t bytes, uint64_t segments) {
    bytes_ = bytes;
    segments_ = segments;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    draw(false);
}

void ProgressBar::clear() {
    if (!shown_ || finished_ || drawn_ == std::chrono::steady_clock::time_point{}) return;
    std::fprintf(stderr, "\r%s\r", std::string(terminalWidth() - 1, ' ').c_str());
    std::fflush(stderr);
    drawn_ = {};
}

void ProgressBar::draw(bool last) {
    const double elapsed = secondsSince(start_);
    if (last) {
        const double rate = elapsed > 0.001 ? static_cast<double>(bytes_) / elapsed : 0.0;
        drawLine(fitted({label_ + ": " + byteText(bytes_) + " in " + durationText(elapsed),
                         byteText(static_cast<uint64_t>(rate)) + "/s",
                         grouped(segments_) + (segments_ == 1 ? " segment" : " segments")},
                        terminalWidth() - 1));
        return;
    }
    const double rate = elapsed > 0.001 ? static_cast<double>(bytes_) / elapsed : 0.0;
    const uint64_t shown = total_ > 0 && bytes_ > total_ ? total_ : bytes_;
    // The figures, most worth first; the bar takes what room they leave and goes first.
    std::vector<std::string> figures;
    if (total_ > 0) figures.push_back(std::to_string(shown * 100 / total_) + "% " + byteText(shown) + "/" + byteText(total_));
    else figures.push_back(byteText(bytes_));
    if (total_ > 0 && rate > 0 && bytes_ < total_)
        figures.push_back(durationText(static_cast<double>(total_ - bytes_) / rate) + " left");
    figures.push_back(byteText(static_cast<uint64_t>(rate)) + "/s");
    figures.push_back(grouped(segments_) + (segments_ == 1 ? " segment" : " segments"));
    // The label, the first figure and the bar's brackets at least.
    const std::size_t room = terminalWidth() - 1;
    std::string head = label_ + " ";
    std::string text = fitted(figures, room > head.size() ? room - head.size() : 0);
    if (total_ > 0) {
        constexpr std::size_t kWidest = 30;
        constexpr std::size_t kNarrowest = 5;
        const std::size_t used = head.size() + text.size() + 3;  // "[", "] "
        if (used + kNarrowest <= room) {
            const std::size_t width = std::min(kWidest, room - used);
            const auto filled = static_cast<std::size_t>(shown * width / total_);
            head += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        }
    }
    drawLine(head + text);
}

void ProgressBar::done() {
    if (finished_) return;
    finished_ = true;
    if (!shown_) return;
    draw(true);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

Ticker::Ticker(const Context& c, std::string label, std::function<std::string()> size)
    : shown_(progressShown(c)), label_(std::move(label)), size_(std::move(size)),
      start_(std::chrono::steady_clock::now()) {
    if (shown_) thread_ = std::thread([this] { run(); });
}

Ticker::~Ticker() { stop(); }

void Ticker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        drawLine(label_ + ": " + durationText(secondsSince(start_)) + " elapsed, " + size_());
        if (wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) break;
    }
    drawLine(label_ + ": " + durationText(secondsSince(start_)) + ", " + size_());
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

void Ticker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace zel2cli
