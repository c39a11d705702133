/*
 * Answers a host's send and receive calls from a recorded trace: each link keeps a cursor into its
 * own trace lines, and a call must match the line under the cursor to get that line's result.
 * Opening reads the trace, groups its lines by link and, if a position file is set, puts the
 * cursors back where an earlier run left them. A send leaves the fault plan's effects for the
 * receive that follows it, which gives busy answers first and then the reply, as traced or changed
 * by those effects. The first mismatch fails that link's later calls, while a position file that
 * cannot be written fails the calls of every link. One mutex guards this state, and a moved cursor
 * is saved before the call returns.
 */
#include "replay.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bytes.hpp"
#include "controller.hpp"
#include "transport.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelsim {
namespace {

// ---- The simulator's own words for requests and replies -------------------------
// Its own table, as the controller's routes are: the simulator shares no code
// with the library, so that a fault in one cannot hide behind the other.

constexpr int16_t kAny = -1;
// byte1 and byte2 are wider than a byte so that kAny (-1) cannot equal a real byte value, 0 to
// 255.
struct Known {
    uint8_t code;
    int16_t byte1;
    int16_t byte2;
    const char* name;
};
// describeRequest takes the first entry that matches. An F5 request needs an entry for its
// following bytes too: F5 00 46 is "delete", while F5 00 with a third byte that is not listed
// comes out as an unknown request.
constexpr Known kRequests[] = {
    {0x0F, kAny, kAny, "identification"},
    {0x24, kAny, kAny, "start NC"},
    {0x25, kAny, kAny, "stop NC"},
    {0x33, kAny, kAny, "init NC"},
    {0x36, kAny, kAny, "read objects"},
    {0x37, kAny, kAny, "write objects"},
    {0x3A, kAny, kAny, "open download"},
    {0x3B, kAny, kAny, "download segment"},
    {0x3C, kAny, kAny, "close download"},
    {0x3D, kAny, kAny, "open upload"},
    {0x3E, kAny, kAny, "upload segment"},
    {0x3F, kAny, kAny, "close upload"},
    {0xF5, 0x00, 0x46, "delete"},
    {0xF5, 0x00, 0x47, "free memory"},
    {0xF5, 0x00, 0x48, "open directory"},
    {0xF5, 0x00, 0x49, "next directory entries"},
    {0xF5, 0x00, 0x4A, "close directory"},
    {0xF5, 0x00, 0x4C, "stop PLC"},
    {0xF5, 0x00, 0x4D, "init PLC"},
    {0xF5, 0x00, 0x4F, "start PLC"},
    {0xF5, 0x00, 0x63, "restitution"},
    {0xF5, 0x06, 0x53, "ladder list"},
    {0xF5, 0x50, kAny, "read block"},
    {0xF5, 0x51, kAny, "write block"},
    {0xF5, 0x52, kAny, "reserve memory"},
};

std::string hexByte(uint8_t byte) { return hexText(&byte, 1); }

// Puts a request into words for the divergence report; the outcome of a comparison does not depend
// on it. The size is tested first because the table search reads byte 0 without a test of its own,
// whereas bytes 1 and 2 are read only if the request reaches that far.
std::string describeRequest(const std::vector<uint8_t>& bytes) {
    const Request request(bytes);
    if (request.size() == 0) return "an empty request";
    const Known* known = nullptr;
    for (const Known& entry : kRequests)
        if (entry.code == request.u8(0) && (entry.byte1 == kAny || (request.size() > 1 && entry.byte1 == request.u8(1))) &&
            (entry.byte2 == kAny || (request.size() > 2 && entry.byte2 == request.u8(2)))) {
            known = &entry;
            break;
        }
    if (known == nullptr) return "unknown request " + hexByte(request.u8(0));
    std::string text = known->name;
    switch (known->code) {
        case 0x3B:
            text += " " + std::to_string(request.u16(2)) + ", " + std::to_string(request.u16(4)) + " bytes";
            break;
        case 0x3E: text += " " + std::to_string(request.u16(2)); break;
        case 0x3A:
        case 0x3D:
            // The length tells the two forms of an open request apart: up to 10 bytes it names a
            // program by number, beyond that a generic file. The mask drops the top byte of the
            // 32-bit field, so a value of 0x01000007 is shown as program 7.
            text += request.size() <= 10 ? ", program " + std::to_string(request.u32(2) & 0xFFFFFF) : ", generic file";
            break;
        default: break;
    }
    return text;
}

// The status byte's place: services answer F5 0 status, the block services
// F5 status, everything else code status.
std::string describeReply(const std::vector<uint8_t>& reply, const std::vector<uint8_t>* request) {
    if (reply.empty()) return "an empty reply";
    if (reply[0] == kNegativeReply) return "negative reply, status " + std::to_string(reply.size() > 1 ? reply[1] : 0);
    std::size_t at = 1;
    // The reply alone does not tell where its status lies, so the request decides. F5 03 in answer
    // to an F5 50 request has status 3 in byte 1; without a known request, or with another
    // service, byte 2 is taken.
    if (reply[0] == 0xF5 && !(request != nullptr && request->size() > 1 && ((*request)[1] == 0x50 || (*request)[1] == 0x51)))
        at = 2;
    std::string text = "reply of " + std::to_string(reply.size()) + " bytes";
    if (reply.size() > at) text += ", status " + std::to_string(reply[at]);
    return text;
}

// request is the send that a traced reply answers, or null if there is none; it is used only when
// line is a receive, to find the reply's status byte.
std::string shownLine(const TraceLine& line, const std::vector<uint8_t>* request) {
    std::string text = line.text();
    if (line.record == TraceLine::Record::bytes)
        text += " (" + (line.send() ? describeRequest(line.bytes) : describeReply(line.bytes, request)) + ")";
    return text;
}

std::string operationText(Operation operation) { return "op=" + std::to_string(static_cast<unsigned>(operation)); }

// Reads a 16-bit field with the low byte first, whatever the byte order or alignment of the host:
// 88 00 gives 0x0088, which is 136. There is no bound here, so the record must reach at least to
// offset + 1.
uint16_t word(const void* record, std::size_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The capacity field counts two bytes more than the reply may use: 130 leaves room for 128. A
// capacity of 0 or 1 gives 0, since the subtraction would otherwise wrap to a huge size.
std::size_t replyRoom(const void* record) {
    const uint16_t capacity = word(record, 0);
    return capacity >= 2 ? capacity - 2u : 0;
}

// "first difference at byte 2: 03 expected, 04 came", or empty when the two agree.
std::string byteDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& came, const char* what) {
    const std::size_t common = std::min(expected.size(), came.size());
    std::size_t at = 0;
    while (at < common && expected[at] == came[at]) ++at;
    if (at == common && expected.size() == came.size()) return {};
    const std::string prefix = "first difference at byte " + std::to_string(at) + ": ";
    // Equal sequences have returned already, so if at has reached common, one sequence is a prefix
    // of the other, and this test tells which is shorter. With 0F 01 expected and 0F come, common
    // is 1 and the text says that byte 1, 01, was expected and none came.
    if (at == common && at == came.size())
        return prefix + hexByte(expected[at]) + " expected, none came (the " + what + " that came ends there)";
    if (at == common) return prefix + "none expected (the traced " + what + " ends there), " + hexByte(came[at]) + " came";
    return prefix + hexByte(expected[at]) + " expected, " + hexByte(came[at]) + " came";
}

// Compares what sends and receives have in common, the operation before the time-out, and returns
// an empty text if both agree. The time-outs are compared as optionals, so one that is absent
// differs from one that is present.
std::string headDifference(const TraceLine& expected, Operation operation, std::optional<uint32_t> timeout) {
    if (expected.operation != operation)
        return "first difference: the operation, " + operationText(expected.operation) + " expected, " +
               operationText(operation) + " came";
    if (expected.timeout != timeout)
        return "first difference: the time-out, " + std::to_string(expected.timeout.value_or(0)) + " expected, " +
               std::to_string(timeout.value_or(0)) + " came";
    return {};
}

// ---- The position file ---------------------------------------------------------

constexpr const char* kPositionsHeader = "zel2 replay positions";

// Replaces file with text: written to a part file created exclusively beside
// it, then renamed over it, so that no link at either name is followed and a
// reader never sees half a file.
bool replaceFile(const std::string& file, const std::string& text) {
    // Runs on across calls and attempts, so that together with the process id each try gets a
    // fresh part name.
    static unsigned counter = 0;
#if defined(_WIN32)
    const std::string tag = std::to_string(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string part = file + ".part-" + tag + "-" + std::to_string(counter++);
        // CREATE_NEW fails on any name that exists, a link included.
        const HANDLE handle =
            CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Only a name that is already taken is worth another try with the next counter value;
            // another error, such as a missing directory, would come back each time.
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        DWORD written = 0;
        const bool whole = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                           written == text.size();
        const bool closed = CloseHandle(handle) != 0;
        // The rename comes only after a complete write and a successful close, so a failure up to
        // here leaves the old file as it was and removes the part file.
        if (whole && closed && MoveFileExA(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
        DeleteFileA(part.c_str());
        return false;
    }
#else
    const std::string tag = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string part = file + ".part-" + tag + "-" + std::to_string(counter++);
        // O_EXCL together with O_CREAT refuses a name that exists, even a dangling symbolic link.
        // O_CLOEXEC keeps the descriptor from programs that the host process starts meanwhile.
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool whole = true;
        // write may take less than it is given: if 25 of 40 bytes go out, the next turn offers the
        // 15 from offset 25. An interrupted call is repeated from the same offset, and a result of
        // 0 counts as a failure because the loop would otherwise not end.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                whole = false;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        const bool closed = ::close(fd) == 0;
        if (whole && closed && ::rename(part.c_str(), file.c_str()) == 0) return true;
        ::unlink(part.c_str());
        return false;
    }
#endif
    return false;
}

// Reads "name=digits" and nothing else: for the name "lines", "lines=12" gives 12, while "lines=",
// "lines=+1" and "lines=1 " give nothing. Values above UINT32_MAX are refused.
std::optional<uint64_t> decimalWord(const std::string& text, const std::string& name) {
    if (text.size() <= name.size() + 1 || text.compare(0, name.size() + 1, name + "=") != 0) return std::nullopt;
    uint64_t value = 0;
    for (std::size_t i = name.size() + 1; i < text.size(); ++i) {
        // Testing value before it grows keeps the 64-bit sum from overflowing: it is at most
        // 4294967295 here, so the next step reaches 42949672959 at the most. The last test of the
        // function then refuses such a result.
        if (text[i] < '0' || text[i] > '9' || value > UINT32_MAX) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value <= UINT32_MAX ? std::optional<uint64_t>(value) : std::nullopt;
}

}  // namespace

Replay::Replay(ReplaySettings settings, std::vector<TraceLine> lines, FaultPlan faults, Wait wait, Report report)
    : settings_(std::move(settings)),
      lines_(std::move(lines)),
      faults_(std::move(faults)),
      wait_(std::move(wait)),
      report_(std::move(report)) {
    // Each link holds indexes into lines_, in trace order, so the order and size of lines_ must
    // not change after this. The loop reads the member, as the parameter lines has been moved
    // from.
    for (std::size_t i = 0; i < lines_.size(); ++i) links_[lines_[i].link].lines.push_back(i);
}

// Returns null with problem set if the trace, its times or the position file cannot be used. The
// positions come last because they are resolved against the links that the constructor builds.
std::unique_ptr<Replay> Replay::open(const ReplaySettings& settings, FaultPlan faults, Wait wait, Report report,
                                     std::string& problem) {
    TraceProblem read;
    auto lines = readTraceFile(settings.trace, read);
    const std::string named = "the replay's trace \"" + settings.trace + "\" (ZEL2_SIM_REPLAY)";
    if (!lines) {
        problem = named + (read.line == 0 ? " " + read.reason : ", line " + std::to_string(read.line) + ": " + read.reason);
        return nullptr;
    }
    // With timing on, send takes its waits from the difference of two lines' times, so a trace
    // with a gap is refused here as a whole rather than replayed with some waits left out.
    if (settings.timing)
        for (const TraceLine& line : *lines)
            if (!line.time) {
                problem = "ZEL2_SIM_REPLAY_TIMING=1 needs a trace with times, and line " + std::to_string(line.number) +
                          " of " + named + " has none (record with ZEL2_TRACE_TIME=1)";
                return nullptr;
            }
    std::unique_ptr<Replay> replay(
        new Replay(settings, std::move(*lines), std::move(faults), std::move(wait), std::move(report)));
    if (!settings.positions.empty() && !replay->readPositions(problem)) return nullptr;
    return replay;
}

// The file names, for each link that has moved, the number of the trace line
// it replays next, or "end".
bool Replay::readPositions(std::string& problem) {
    // A link that the file does not name keeps its place at the top of its lines, and if a link is
    // named twice the later entry holds. After a refusal some cursors may have moved already,
    // which does no harm as open then drops the whole replay.
    const std::string named = "the replay's position file \"" + settings_.positions + "\" (ZEL2_SIM_REPLAY_POS)";
    std::ifstream in(settings_.positions, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A file that does not exist yet is a normal start. One that exists but does not open, or
        // whose existence cannot be determined, is an error, since starting from the top would
        // lose the place without a word.
        if (!std::filesystem::exists(std::filesystem::path(settings_.positions), ec) && !ec) return true;  // a fresh session
        problem = named + " cannot be opened for reading";
        return false;
    }
    std::string lineText;
    std::size_t number = 0;
    const auto refuse = [&](const std::string& reason) {
        problem = named + ", line " + std::to_string(number) + ": " + reason + "; delete it to replay from the top";
        return false;
    };
    while (std::getline(in, lineText)) {
        ++number;
        if (number == 1) {
            if (lineText != kPositionsHeader) return refuse("not a position file");
            continue;
        }
        if (number == 2) {
            const auto count = decimalWord(lineText, "lines");
            if (!count) return refuse("lines=N expected");
            // The entries name line numbers of one particular trace, so a different line count
            // shows that they cannot be applied to this one.
            if (*count != lines_.size())
                return refuse("it belongs to another trace (of " + std::to_string(*count) + " lines, not " +
                              std::to_string(lines_.size()) + ")");
            continue;
        }
        const std::size_t space = lineText.find(' ');
        const auto link = decimalWord(lineText.substr(0, space), "link");
        // The test for a missing space must come before substr(space + 1) below, because npos + 1
        // wraps to 0 and would yield the whole line again.
        if (!link || space == std::string::npos) return refuse("link=L next=N or link=L end expected");
        const auto found = links_.find(static_cast<uint32_t>(*link));
        if (found == links_.end()) return refuse("the trace has no link " + std::to_string(*link));
        Link& state = found->second;
        const std::string where = lineText.substr(space + 1);
        if (where == "end") {
            // One past the last index stands for a link that is used up; send and receive treat a
            // further call as a divergence.
            state.next = state.lines.size();
            continue;
        }
        const auto next = decimalWord(where, "next");
        const auto at = next ? std::find_if(state.lines.begin(), state.lines.end(),
                                            [&](std::size_t i) { return lines_[i].number == *next; })
                             : state.lines.end();
        if (at == state.lines.end())
            return refuse("line " + where + " is not one of link " + std::to_string(*link) + "'s lines");
        state.next = static_cast<std::size_t>(at - state.lines.begin());
    }
    // Catches an empty file and one that ends after the header; a file without link entries is
    // valid as long as it has its count line.
    if (number < 2) return refuse("not a position file");
    return true;
}

// Writes all cursors anew each time; send and receive call it with the mutex held. Links still at
// the top are left out, which reads back as the same state. Without a position file it succeeds
// and does nothing.
bool Replay::writePositions() {
    if (settings_.positions.empty()) return true;
    std::string text = std::string(kPositionsHeader) + "\nlines=" + std::to_string(lines_.size()) + "\n";
    for (const auto& [number, link] : links_) {
        if (link.next == 0 || link.lines.empty()) continue;
        text += "link=" + std::to_string(number) + " ";
        text += link.next < link.lines.size() ? "next=" + std::to_string(lines_[link.lines[link.next]].number) : "end";
        text += "\n";
    }
    if (replaceFile(settings_.positions, text)) return true;
    // Stays set for the life of the object: send and receive test it before anything else, so the
    // report below comes once and no call goes on from a position that was not saved.
    positionsBroken_ = true;
    report_("zel2 simulator: the replay's position file \"" + settings_.positions +
            "\" (ZEL2_SIM_REPLAY_POS) cannot be written; every call fails with " + std::to_string(kFailure));
    return false;
}

// busyGiven counts the busy answers for the line under the cursor, so it must start again from 0
// whenever the cursor moves.
void Replay::advance(Link& link) {
    ++link.next;
    link.busyGiven = 0;
}

// Raises the link's counters as it reads them, so it must run once for each send that counts. The
// increments come first, which makes the first exchange number 1. The service key joins both
// bytes: code F5 with service 46 is counted under 0xF546.
ExchangeCount Replay::count(uint32_t number, Link& link, const std::vector<uint8_t>& request) {
    ExchangeCount count;
    count.link = number;
    count.exchange = ++link.exchanges;
    count.kind = RequestKind::of(request);
    if (count.kind.code) {
        count.ofCode = ++link.byCode[*count.kind.code];
        if (count.kind.service)
            count.ofService = ++link.byService[static_cast<uint16_t>(*count.kind.code << 8 | *count.kind.service)];
    }
    return count;
}

// Marks the link, reports what was expected and what came, and returns the code for the caller to
// pass on. The cursor stays where it is, and because later calls on the link return before they
// compare anything, each link reports one divergence at most.
uint16_t Replay::diverge(uint32_t number, Link& link, const Came& came, const std::string& difference) {
    link.diverged = true;
    std::string cameText = operationText(came.operation);
    if (came.timeout) cameText += " timeout=" + std::to_string(*came.timeout);
    if (came.record == nullptr) {
        cameText += " record=null";
    } else if (isSend(came.operation)) {
        const uint16_t length = word(came.record, 2);
        // A length beyond the room is shown as a number only; the bytes behind it may lie outside
        // the host's record and must not be read.
        if (length > came.room) {
            cameText += " length=" + std::to_string(length);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(came.record) + 4;
            const std::vector<uint8_t> request(bytes, bytes + length);
            cameText += " request=" + hexText(request.data(), request.size()) + " (" + describeRequest(request) + ")";
        }
    } else {
        cameText += " (a receive with room for " + std::to_string(replyRoom(came.record)) + " reply bytes)";
    }
    std::string where;
    std::string expected;
    if (link.next < link.lines.size()) {
        const TraceLine& line = lines_[link.lines[link.next]];
        const TraceLine* before = link.next > 0 ? &lines_[link.lines[link.next - 1]] : nullptr;
        // If the expected line is a reply, the line before it is normally its request, which
        // describeReply needs to place the status byte. It is passed on only if it is a send whose
        // bytes were traced.
        const std::vector<uint8_t>* request =
            before != nullptr && before->send() && before->record == TraceLine::Record::bytes ? &before->bytes : nullptr;
        where = "at line " + std::to_string(line.number);
        expected = shownLine(line, request);
    } else if (!link.lines.empty()) {
        where = "after line " + std::to_string(lines_[link.lines.back()].number) + ", where the link's trace ends";
        expected = "nothing more";
    } else {
        where = "at its first call: the trace has no line of link " + std::to_string(number);
        expected = "nothing";
    }
    report_("zel2 simulator: the replay of \"" + settings_.trace + "\" diverges on link " + std::to_string(number) + " " +
            where + ": expected " + expected + "; came " + cameText + "; " + difference + "; calls on link " +
            std::to_string(number) + " fail with " + std::to_string(kDiverged) + " from now on");
    return kDiverged;
}

uint16_t Replay::send(uint32_t number, Operation operation, std::optional<uint32_t> timeout, void* record,
                      std::size_t room) {
    // A unique_lock, because the lock has to be released before the wait at the end.
    std::unique_lock lock(mutex_);
    if (positionsBroken_) return kFailure;
    // A number that the trace does not have creates an empty link here, and the test of its cursor
    // below then reports the divergence.
    Link& link = links_[number];
    if (link.diverged) return kDiverged;
    const Came came{operation, timeout, record, room};
    if (link.next >= link.lines.size())
        return diverge(number, link, came, "first difference: a call that the trace does not have");
    const TraceLine& line = lines_[link.lines[link.next]];
    if (!line.send()) return diverge(number, link, came, headDifference(line, operation, timeout));
    if (std::string difference = headDifference(line, operation, timeout); !difference.empty())
        return diverge(number, link, came, difference);

    // What came, as the trace would show it.
    std::vector<uint8_t> request;
    TraceLine::Record kind = TraceLine::Record::null;
    uint16_t length = 0;
    if (record != nullptr) {
        length = word(record, 2);
        // The room is tested before the bytes are copied. With a room of 136, a length of 200
        // becomes a length record without any byte being read, and is then compared with the trace
        // by its length alone.
        kind = length > room ? TraceLine::Record::length : TraceLine::Record::bytes;
        if (kind == TraceLine::Record::bytes) {
            const auto* bytes = static_cast<const uint8_t*>(record) + 4;
            request.assign(bytes, bytes + length);
        }
    }
    const auto fieldName = [](TraceLine::Record which) {
        return which == TraceLine::Record::bytes ? "request=" : which == TraceLine::Record::length ? "length=" : "record=null";
    };
    if (kind != line.record)
        return diverge(number, link, came,
                       std::string("first difference: the record, ") + fieldName(line.record) + " expected, " +
                           fieldName(kind) + " came");
    if (kind == TraceLine::Record::length && length != line.length)
        return diverge(number, link, came,
                       "first difference: the length, " + std::to_string(line.length) + " expected, " +
                           std::to_string(length) + " came");
    if (kind == TraceLine::Record::bytes) {
        if (std::string difference = byteDifference(line.bytes, request, "request"); !difference.empty())
            return diverge(number, link, came, difference);
    }

    // The host is on the trace: the exchange goes on as traced, with a fault
    // plan's effects on top. A send the transport refuses itself is not counted.
    const FaultEffects effects =
        kind == TraceLine::Record::bytes ? faults_.effects(count(number, link, request)) : FaultEffects{};
    uint16_t result = line.result;
    std::chrono::milliseconds wait{0};
    // From here on the cursor points to what follows the send. Effects left from an earlier send
    // are dropped, so that they cannot reach the reply of this one.
    advance(link);
    link.planned.reset();
    if (link.next < link.lines.size() && !lines_[link.lines[link.next]].send()) {
        const TraceLine& reply = lines_[link.lines[link.next]];
        // The traced gap between send and receive becomes the wait: times of 1000000 and 1250400
        // microseconds give 250 ms, the rest being cut off. A receive that is not later than its
        // send adds no wait.
        if (settings_.timing && line.time && reply.time && *reply.time > *line.time)
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(*reply.time - *line.time));
        // Keeps the index of the receive that the effects are meant for, and the request, from
        // which a refusal is built later.
        if (effects.any()) link.planned = Planned{link.next, effects, request};
    }
    if (effects.sendError) {
        // The request never arrives: the traced receive that ends its exchange is passed over.
        result = *effects.sendError;
        link.planned.reset();
        // Without this step the host's next send, which follows its failed one directly, would
        // meet the receive of the lost exchange and diverge.
        if (link.next < link.lines.size() && !lines_[link.lines[link.next]].send()) advance(link);
    }
    // The plan's delay adds to the traced gap, so 250 ms and a delay of 1000 make 1250 ms, and the
    // limit applies to the sum.
    if (effects.delay) wait += std::chrono::milliseconds(*effects.delay);
    wait = std::min(wait, kMaxReplayWait);
    if (!writePositions()) return kFailure;
    // The waiter is copied under the lock and called after its release, so calls on other links
    // can go on during the wait. The position has been saved by then.
    const Wait waiter = wait_;
    lock.unlock();
    if (waiter) waiter(wait);
    return result;
}

uint16_t Replay::receive(uint32_t number, Operation operation, std::optional<uint32_t> timeout, void* record) {
    const std::lock_guard lock(mutex_);
    if (positionsBroken_) return kFailure;
    Link& link = links_[number];
    if (link.diverged) return kDiverged;
    const Came came{operation, timeout, record, 0};
    if (link.next >= link.lines.size())
        return diverge(number, link, came, "first difference: a call that the trace does not have");
    const TraceLine& line = lines_[link.lines[link.next]];
    if (std::string difference = headDifference(line, operation, timeout); !difference.empty())
        return diverge(number, link, came, difference);
    // Whether the host passed a record must agree with the trace, both ways. After these tests a
    // line with traced bytes is sure to have a record to store them in.
    const bool hostRecord = record != nullptr;
    if (line.record == TraceLine::Record::null && hostRecord)
        return diverge(number, link, came, "first difference: the record, record=null expected, a record came");
    if (line.record == TraceLine::Record::bytes && !hostRecord)
        return diverge(number, link, came, "first difference: the record, reply= expected, record=null came");

    // The effects hold for the one line that the send planned them for; a receive at another line
    // is replayed as traced.
    const std::optional<FaultEffects> effects =
        link.planned && link.planned->line == link.next ? std::optional<FaultEffects>(link.planned->effects) : std::nullopt;
    // A busy count from the plan replaces the traced one. With a count of 2, the first two
    // receives return kBusy and the third gets the reply; the busy ones leave the cursor and the
    // position file alone.
    const uint64_t busy = effects && effects->busy ? *effects->busy : line.busy;
    if (link.busyGiven < busy) {
        ++link.busyGiven;
        return kBusy;
    }
    uint16_t result = line.result;
    // A receive error takes precedence over the effects that shape a reply, and leaves the host's
    // record unwritten.
    if (effects && effects->receiveError) {
        result = *effects->receiveError;
    } else if (effects && hostRecord &&
               (effects->negative || effects->status ||
                ((effects->cut || effects->echo) && line.record == TraceLine::Record::bytes))) {
        // effects was copied from link.planned, so planned is set here. This is a reference into
        // it and must not be used after the reset below.
        const std::vector<uint8_t>& request = link.planned->request;
        std::vector<uint8_t> reply = effects->negative ? negativeReply(*effects->negative)
                                     : effects->status ? Controller::refusal(request, *effects->status)
                                                       : line.bytes;
        // The echo must come before the cut, as a reply cut below 4 bytes would no longer take it.
        // The number goes in with its low byte first: 300 is 0x012C and becomes 2C 01.
        if (effects->echo && reply.size() >= 4 && (reply[0] == 0x3B || reply[0] == 0x3E)) {
            reply[2] = static_cast<uint8_t>(*effects->echo);
            reply[3] = static_cast<uint8_t>(*effects->echo >> 8);
        }
        // A cut only shortens: one of 0 leaves an empty reply, and one at or beyond the reply's
        // size changes nothing.
        if (effects->cut && *effects->cut < reply.size()) reply.resize(*effects->cut);
        RecordAccess(record).store(reply);
        // A made-up reply has to arrive as a success even if the traced receive failed; a traced
        // reply that is merely cut or echoed keeps its traced result.
        if (effects->negative || effects->status) result = kSent;
    } else if (line.record == TraceLine::Record::bytes) {
        const std::size_t room = replyRoom(record);
        // A reply that does not fit is a divergence rather than a shortened reply. With a capacity
        // of 66 the room is 64, so a traced reply of 70 bytes is reported at byte 64, the first
        // without a place.
        if (line.bytes.size() > room)
            return diverge(number, link, came,
                           "first difference at byte " + std::to_string(room) + ": the traced reply holds " +
                               std::to_string(line.bytes.size()) + " bytes, and the host's record has room for " +
                               std::to_string(room));
        RecordAccess(record).store(line.bytes);
    }
    advance(link);
    link.planned.reset();
    // If the position cannot be saved, the call fails although the reply may already be in the
    // host's record.
    if (!writePositions()) return kFailure;
    return result;
}

}  // namespace zelsim
