// The tool's decoder of requests (cli/trace_decode.cpp), which trace show,
// trace diff and their JSON records read every traced request through: any
// bytes give one of the request kinds, and a text of printable ASCII that
// says what the request asks; bytes from the input's text become a trace
// line's request first, as the trace reader reads it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../cli/trace_decode.hpp"
#include "trace_reader.hpp"

namespace {

void check(bool holds, const char* what, const std::vector<uint8_t>& bytes) {
    if (holds) return;
    std::printf("trace decoder: %s, for the request:", what);
    for (const uint8_t b : bytes) std::printf(" %02X", b);
    std::printf("\n");
    std::abort();
}

void decode(const std::vector<uint8_t>& bytes) {
    static const std::set<std::string> kinds = {
        "identification", "start NC", "stop NC", "init NC", "read objects", "write objects", "open download",
        "open upload", "download segment", "close download", "upload segment", "close upload", "read block",
        "write block", "reserve memory", "ladder list", "delete", "free memory", "open directory",
        "next directory entries", "close directory", "stop PLC", "init PLC", "start PLC", "restitution",
        "unknown request", "empty request"};
    const zel2cli::Request request = zel2cli::describeRequest(bytes);
    check(kinds.count(request.kind) == 1, "a kind that is none of the decoder's", bytes);
    check(!request.text.empty(), "an empty text", bytes);
    for (const char c : request.text)
        check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F,
              "a text with a byte outside printable ASCII", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The bytes as they are: a request of any length, the room's and beyond.
    decode(std::vector<uint8_t>(data, data + size));
    // The input as a trace line: its request as the reader gives it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    zelsim::TraceLine line;
    std::string reason;
    if (zelsim::readTraceLine(text, line, reason) && line.record == zelsim::TraceLine::Record::bytes) decode(line.bytes);
    return 0;
}
