// trace cut and trace redact: a part of a trace that still replays, and a
// trace without the part programs it carried. Both read a line at a time and
// write their output through the safe-transfer layer's part file, moved over
// the output at the end, so that an output is either all there or as it was.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <tuple>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../sim/bytes.hpp"
#include "../host/files.hpp"
#include "../sim/trace_reader.hpp"
#include "../src/core/protocol.hpp"
#include "local_files.hpp"
#include "trace_exchanges.hpp"
#include "traces.hpp"

namespace zel2cli {
namespace {

using zelsim::TraceLine;

struct EditOptions {
    std::string lines;     // A-B
    std::string from, to;  // times, as time= writes them (a prefix serves)
    std::string output;
    bool names = false;
};

int failed(const Context& c, const std::string& command, const std::string& problem, int exit) {
    std::fflush(stdout);
    if (c.json) {
        record(c, command, ZEL_ERR_LOCAL_FILE, problem, Json::object());
    } else {
        std::fprintf(stderr, "zel2: %s: %s\n", command.c_str(), problem.c_str());
    }
    return exit;
}

void done(const Context& c, const std::string& command, const Json& data, const std::string& text) {
    if (c.json) {
        record(c, command, ZEL_OK, "", data);
    } else {
        // With -o - the trace went to standard output; the summary goes apart.
        std::fprintf(data.value("output", "") == "-" ? stderr : stdout, "%s\n", text.c_str());
    }
}

// A trace read a line at a time, each line's text kept as written.
class Lines {
public:
    bool open(const std::string& file, std::string& problem) {
        if (!openTrace(reader_, file, problem)) return false;
        name_ = file;
        return true;
    }
    bool next(std::string_view& text, TraceLine& line) {
        std::size_t number = 0;
        if (!reader_.nextText(text, number)) return false;
        line = TraceLine{};
        line.number = number;
        std::string reason;
        if (!zelsim::readTraceLine(text, line, reason)) {
            problem_ = "the trace \"" + name_ + "\", line " + std::to_string(number) + ": " + reason;
            return false;
        }
        return true;
    }
    std::string problem() const {
        if (!problem_.empty()) return problem_;
        if (!reader_.failed()) return {};
        const auto& p = reader_.problem();
        return "the trace \"" + name_ + "\"" +
               (p.line == 0 ? " " + p.reason : ", line " + std::to_string(p.line) + ": " + p.reason);
    }

private:
    zelsim::TraceFile reader_;
    std::string name_;
    std::string problem_;
};

// ---- cut --------------------------------------------------------------------------------

// Whether a line's time lies within --from and --to (prefixes of time=).
bool afterFrom(const TraceLine& line, const std::string& from) { return !line.timeText.empty() && line.timeText >= from; }
bool beforeTo(const TraceLine& line, const std::string& to) {
    return !line.timeText.empty() && line.timeText.substr(0, to.size()) <= to;
}

// Whether a line lies after the range.
bool beyond(const TraceLine& line, std::size_t n, bool byLines, std::size_t last, const std::string& to) {
    if (byLines) return n > last;
    return !to.empty() && !line.process && !beforeTo(line, to);
}

int cut(const Context& c, const std::string& file, const EditOptions& options) {
    const std::string command = "trace cut";
    const bool byLines = !options.lines.empty();
    if (byLines == (!options.from.empty() || !options.to.empty())) {
        std::fprintf(stderr, "zel2: trace cut: give --lines A-B, or --from and --to, not both\n");
        return kUsage;
    }
    std::size_t first = 1, last = SIZE_MAX;
    if (byLines) {
        const auto range = lineRange(options.lines);
        if (!range) {
            std::fprintf(stderr, "zel2: trace cut: --lines %s does not read: A-B, A- or -B\n", options.lines.c_str());
            return kUsage;
        }
        first = std::max<std::size_t>(range->first, 1);  // lines count from 1
        last = range->last;
    }
    if (file == "-") return failed(c, command, "reads a file, not standard input: it reads the trace twice", kUsage);
    // The first pass finds where the output begins and ends. It begins at
    // the process line of the range's first exchange (a replay begins with a
    // process's first call), or at the earliest send whose reply falls in
    // the range; it ends with the replies of the sends in the range.
    std::string problem;
    Lines in;
    if (!in.open(file, problem)) return failed(c, command, problem, kCallFailed);
    std::string_view text;
    TraceLine line;
    std::optional<std::size_t> process;    // the last process line before the range
    std::map<uint32_t, std::size_t> open;  // link -> its send before the range, waiting for a reply
    std::set<uint32_t> pending;            // links whose reply is owed to a send in the range
    std::optional<std::size_t> begin, end, firstIn;
    bool past = false;
    while (in.next(text, line)) {
        const std::size_t n = line.number;
        if (!firstIn) {
            const bool starts =
                !line.process && (byLines ? n >= first : options.from.empty() || afterFrom(line, options.from));
            if (!starts) {
                if (line.process) process = n, open.clear();
                else if (line.send() && line.result == 0) open[line.link] = n;
                else open.erase(line.link);
                continue;
            }
            if (byLines ? n > last : (!options.to.empty() && !beforeTo(line, options.to))) break;
            firstIn = n;
            begin = process.value_or(n);
            for (const auto& entry : open) begin = std::min(*begin, entry.second);
        }
        past = past || beyond(line, n, byLines, last, options.to);
        if (!past) {
            // A process line counts only with an exchange after it.
            if (line.process) continue;
            end = n;
            if (line.send() && line.result == 0) pending.insert(line.link);
            else pending.erase(line.link);
            continue;
        }
        // After the range: only the replies still owed.
        if (pending.empty()) break;
        if (!line.process && pending.erase(line.link) != 0 && !line.send()) end = n;
    }
    if (!in.problem().empty()) return failed(c, command, in.problem(), kCallFailed);
    if (!firstIn) return failed(c, command, "no exchange of \"" + file + "\" lies in the range given", kCallFailed);

    // The second pass writes the lines from begin to end, and after the
    // range only the replies owed to sends within it. A reply whose send
    // lies before the output is left out.
    Lines again;
    if (!again.open(file, problem)) return failed(c, command, problem, kCallFailed);
    OutputFile out(options.output);  // a line at a time: memory stays that of a line
    if (!out.open(problem)) return failed(c, command, problem, kCallFailed);
    std::set<uint32_t> waiting, owed;
    std::size_t written = 0, lastWritten = 0;
    past = false;
    while (again.next(text, line)) {
        const std::size_t n = line.number;
        if (n < *begin) {
            if (line.process) waiting.clear();
            else if (line.send() && line.result == 0) waiting.insert(line.link);
            else waiting.erase(line.link);
            continue;
        }
        if (n > *end) break;
        bool keep = true;
        past = past || (n > *firstIn && beyond(line, n, byLines, last, options.to));
        const bool beyond = past;
        if (line.process) keep = !beyond;
        else if (beyond) {
            keep = !line.send() && owed.count(line.link) != 0;
            owed.erase(line.link);
        } else if (line.send()) {
            waiting.erase(line.link);
            if (line.result == 0) owed.insert(line.link);
            else owed.erase(line.link);
        } else {
            // A reply to a send left before the output.
            keep = waiting.count(line.link) == 0;
            waiting.erase(line.link);
            owed.erase(line.link);
        }
        if (!keep) continue;
        out.line(text);
        ++written;
        lastWritten = n;
    }
    if (!again.problem().empty()) return failed(c, command, again.problem(), kCallFailed);
    if (!out.commit(problem)) return failed(c, command, problem, kCallFailed);
    Json data;
    data["file"] = file;
    data["output"] = options.output;
    data["first_line"] = *begin;
    data["last_line"] = lastWritten;
    data["lines"] = written;
    data["snapped"] = *begin != *firstIn;
    std::string said = "wrote " + std::to_string(written) + " lines of \"" + file + "\", lines " +
                       std::to_string(*begin) + "-" + std::to_string(lastWritten) + ", to \"" + options.output + "\"";
    if (*begin != *firstIn)
        said += " (begun at line " + std::to_string(*begin) + ", " +
                (process && *process == *begin ? "the process line before the range" : "the send of a reply in it") +
                ")";
    done(c, command, data, said);
    return kSuccess;
}

// ---- redact -----------------------------------------------------------------------------

constexpr uint8_t kPattern = 'X';

struct Mask {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    void add(std::size_t at, std::size_t count, std::size_t size) {
        if (at >= size || count == 0) return;
        const std::size_t last = std::min(size, at + count) - 1;
        ranges.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(last));
    }
};

uint16_t u16(const std::vector<uint8_t>& b, std::size_t at) { return zelsim::Request(b).u16(at); }

// The length of a leading "%..." line of a program's first bytes, its line
// end included, or 0.
std::size_t percentLine(const std::vector<uint8_t>& b, std::size_t at, std::size_t count) {
    if (count == 0 || at >= b.size() || b[at] != '%') return 0;
    std::size_t n = 0;
    while (n < count && at + n < b.size() && b[at + n] != '\n') ++n;
    return n < count && at + n < b.size() ? n + 1 : n;
}

// A program's bytes at at: all of them masked, the leading % line only with names.
void content(Mask& mask, const std::vector<uint8_t>& b, std::size_t at, std::size_t count, bool first, bool names) {
    const std::size_t keep = first && !names ? percentLine(b, at, count) : 0;
    mask.add(at + keep, count - std::min(count, keep), b.size());
}

// A generic file's designation's name part at at (present byte, length, characters).
void designationName(Mask& mask, const std::vector<uint8_t>& b, std::size_t at) {
    if (at + 9 < b.size() && b[at + 8] == 1) mask.add(at + 10, b[at + 9], b.size());
}

// What of a request carries a program or a name.
void maskRequest(Mask& mask, const std::vector<uint8_t>& b, bool names) {
    if (b.empty()) return;
    switch (b[0]) {
        case 0x3B:  // download segment: its data
            content(mask, b, zel::kSegmentHeader, u16(b, zel::kSegmentCountAt), u16(b, zel::kSegmentNumberAt) == 1, names);
            return;
        case 0x3A:
        case 0x3D:  // open download, open upload: a designation's name
            if (names && b.size() > 10) designationName(mask, b, 2);
            return;
        case 0xF5:
            if (b.size() > 1 && b[1] == 0x51) {  // write block: its text
                const uint32_t block = u16(b, 6) | static_cast<uint32_t>(u16(b, 8)) << 16;
                content(mask, b, 12, u16(b, 10), block == 0, names);
            } else if (names && b.size() > 7 && b[1] == 0 && b[2] == zel::service::kDeleteFile) {
                designationName(mask, b, 3);
            }
            return;
        default: return;
    }
}

// What of a reply carries a program, given the request it answers.
void maskReply(Mask& mask, const std::vector<uint8_t>& b, const std::vector<uint8_t>& request, bool names) {
    if (b.size() < 4 || request.empty()) return;
    if (request[0] == 0x3E && b[0] == 0x3E)  // upload segment: its data
        content(mask, b, zel::kSegmentHeader, u16(b, zel::kSegmentCountAt), u16(b, zel::kSegmentNumberAt) == 1, names);
    else if (request[0] == 0xF5 && request.size() > 1 && request[1] == 0x50 && b[0] == 0xF5) {  // read block: its text
        const uint32_t block = u16(request, 6) | static_cast<uint32_t>(u16(request, 8)) << 16;
        content(mask, b, 4, u16(b, 2), block == 0, names);
    }
}

// Ranges joined with those a line had, in order.
std::vector<std::pair<uint32_t, uint32_t>> merged(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& range : ranges) {
        if (!out.empty() && range.first <= out.back().second + 1) out.back().second = std::max(out.back().second, range.second);
        else out.push_back(range);
    }
    return out;
}

int redact(const Context& c, const std::string& file, const EditOptions& options) {
    const std::string command = "trace redact";
    std::string problem;
    Lines in;
    if (!in.open(file, problem)) return failed(c, command, problem, kCallFailed);
    OutputFile out(options.output);  // a line at a time: memory stays that of a line
    if (!out.open(problem)) return failed(c, command, problem, kCallFailed);
    std::string_view text;
    TraceLine line;
    std::map<uint32_t, std::vector<uint8_t>> requests;  // link -> its last request
    uint64_t lines = 0, masked = 0, bytes = 0;
    while (in.next(text, line)) {
        Mask mask;
        if (!line.process && line.record == TraceLine::Record::bytes) {
            if (line.send()) {
                maskRequest(mask, line.bytes, options.names);
                requests[line.link] = line.bytes;
            } else if (const auto found = requests.find(line.link); found != requests.end()) {
                maskReply(mask, line.bytes, found->second, options.names);
            }
        } else if (line.send()) {
            requests.erase(line.link);
        }
        if (mask.ranges.empty()) {
            out.line(text);
        } else {
            for (const auto& [at, to] : mask.ranges) {
                for (uint32_t i = at; i <= to; ++i) line.bytes[i] = kPattern;
                bytes += to - at + 1;
            }
            mask.ranges.insert(mask.ranges.end(), line.masked.begin(), line.masked.end());
            line.masked = merged(std::move(mask.ranges));
            out.line(line.fullText());
            ++masked;
        }
        ++lines;
    }
    if (!in.problem().empty()) return failed(c, command, in.problem(), kCallFailed);
    if (!out.commit(problem)) return failed(c, command, problem, kCallFailed);
    Json data;
    data["file"] = file;
    data["output"] = options.output;
    data["lines"] = lines;
    data["masked_lines"] = masked;
    data["masked_bytes"] = bytes;
    data["names"] = options.names;
    done(c, command, data,
         "wrote \"" + options.output + "\": " + std::to_string(masked) + " of " + std::to_string(lines) +
             " lines masked, " + std::to_string(bytes) + " bytes");
    return kSuccess;
}

}  // namespace

void addTraceEditCommands(CLI::App& trace, Context& c) {
    auto file = std::make_shared<std::string>();
    auto options = std::make_shared<EditOptions>();
    CLI::App* cutCommand = trace.add_subcommand("cut", "write a part of a trace that still replays");
    cutCommand->add_option("TRACE", *file, "the trace")->required();
    cutCommand->add_option("--lines", options->lines, "the lines A-B (A- and -B serve)");
    cutCommand->add_option("--from", options->from, "from this time on (2026-12-24T03:30, a prefix serves)");
    cutCommand->add_option("--to", options->to, "up to this time (a prefix serves)");
    cutCommand->add_option("-o,--output", options->output, "the file written")->required();
    details(cutCommand, "Whole exchanges only: the output begins at the process line before the range's first "
                        "exchange (a replay begins with a process's first call), or at the send of a reply in the "
                        "range, and ends with the replies owed to the range's sends. Exit 1 when the trace does not "
                        "read, no exchange lies in the range, or the output cannot be written.");
    cutCommand->callback([&c, file, options] { c.exitCode = cut(c, *file, *options); });

    auto redactFile = std::make_shared<std::string>();
    auto redactOptions = std::make_shared<EditOptions>();
    CLI::App* redactCommand =
        trace.add_subcommand("redact", "write a trace with every program's content masked, so it can leave the shop");
    redactCommand->add_option("TRACE", *redactFile, "the trace; - reads standard input")->required();
    redactCommand->add_option("-o,--output", redactOptions->output, "the file written")->required();
    redactCommand->add_flag("--names", redactOptions->names,
                            "also mask designation names and a program's leading % line");
    details(redactCommand, "The data of download and upload segments and the texts of written and read blocks are "
                           "replaced by as many X bytes; the protocol's own fields stay. Each masked line names its "
                           "masked byte ranges (masked=6-127), and a replay compares only the other bytes, so a "
                           "redacted trace still replays.");
    redactCommand->callback([&c, redactFile, redactOptions] { c.exitCode = redact(c, *redactFile, *redactOptions); });
}

}  // namespace zel2cli
