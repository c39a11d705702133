// The exchange trace reader (sim/trace_reader.cpp), which the simulator's
// replay and the tool's trace commands read traces from: any text is either
// refused at a line within it, or read into lines that hold to their
// operation's room and read back the same when written again. Read from a
// file a line at a time (TraceFile, its buffer refilled and grown for long
// inputs), it gives the same lines, or the same refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "trace_reader.hpp"

namespace {

void check(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::printf("trace reader: %s, for the input:\n%.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

// The input read through TraceFile from a file: the same lines as readTrace, or the same refusal.
void checkFile(const std::string& input, const std::optional<std::vector<zelsim::TraceLine>>& lines,
               const zelsim::TraceProblem& problem) {
    const char* folder = std::getenv("ZEL2_FUZZ_TMP");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : ".") + "/trace-reader-input.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    zelsim::TraceFile file;
    zelsim::TraceProblem opened;
    if (!file.open(path, opened)) {
        check(opened.line == 0 && !opened.reason.empty(), "a file refused without its reason", input);
        return;
    }
    zelsim::TraceLine line;
    std::size_t count = 0;
    while (file.next(line)) {
        check(lines.has_value() ? count < lines->size() : line.number < problem.line, "a line beyond the text's", input);
        if (lines) check(line.text() == (*lines)[count].text() && line.number == (*lines)[count].number,
                         "a line that reads otherwise from a file", input);
        ++count;
    }
    // The file's reader also refuses NULs and overlong lines, which the text's need not.
    const std::string& reason = file.problem().reason;
    const bool fileOnly = reason.find("NUL") != std::string::npos || reason.find("longer") != std::string::npos;
    if (lines) {
        check((file.failed() && fileOnly) || (!file.failed() && count == lines->size()),
              "a file that reads otherwise than its text", input);
    } else if (file.failed()) {
        check(file.problem().line <= problem.line, "a file refused after the text's refusal", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A copy of its own, so that a read past the input is caught.
    const std::string input(reinterpret_cast<const char*>(data), size);
    zelsim::TraceProblem problem;
    const auto lines = zelsim::readTrace(input, problem);
    checkFile(input, lines, problem);
    if (!lines) {
        check(problem.line >= 1 && !problem.reason.empty(), "a refusal without its line or reason", input);
        std::size_t count = 1;
        for (const char c : input) count += c == '\n';
        check(problem.line <= count, "a refusal at a line beyond the input", input);
        return 0;
    }
    std::string again;
    for (const zelsim::TraceLine& line : *lines) {
        const std::size_t room = line.send() ? zelsim::sendRoom(line.operation) : zelsim::kReceiveRoom;
        check(line.bytes.size() <= room, "bytes beyond the operation's room", input);
        check(line.record != zelsim::TraceLine::Record::length || line.length > room, "a length= within the room",
              input);
        check(line.timeout.has_value() ==
                  (line.operation == zelsim::Operation::sendTimeout || line.operation == zelsim::Operation::receiveTimeout),
              "a time-out on an operation without one", input);
        again += line.fullText() + "\n";
    }
    zelsim::TraceProblem second;
    const auto reread = zelsim::readTrace(again, second);
    check(reread.has_value(), "lines that do not read back", input);
    check(reread->size() == lines->size(), "another count of lines read back", input);
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const zelsim::TraceLine& a = (*lines)[i];
        const zelsim::TraceLine& b = (*reread)[i];
        check(a.text() == b.text() && a.time == b.time && a.duration == b.duration, "a line that reads back otherwise", input);
    }
    return 0;
}
