/*
 * Reads the chunk that would become segment 1, runs the library's header rule over it and judges
 * the bytes cut off its front; the refusal then prints those same bytes escaped.
 */
#include "header_guard.hpp"

#include <cstdio>
#include <vector>

#include "common.hpp"
#include "local_files.hpp"
#include "transfers/header_rule.hpp"

namespace zel2cli {

HeaderCut headerCut(const std::string& path, uint64_t start, std::size_t chunk) {
    HeaderCut cut;
    LocalFile file(path, "rb");
    if (file.get() == nullptr) {
        // proper keeps its default of true here, so a caller must look at problem first.
        cut.problem = path + " cannot be read";
        return cut;
    }
    std::vector<uint8_t> bytes(chunk);
    // Start 5 reads past four bytes; a start beyond the end leaves fread nothing, so count is 0.
    for (uint64_t skip = start > 1 ? start - 1 : 0; skip > 0; --skip)
        if (std::fgetc(file.get()) == EOF) break;
    const std::size_t count = std::fread(bytes.data(), 1, chunk, file.get());
    const zel::DataSlice slice = zel::headerRule(bytes.data(), count);
    cut.dropped.assign(reinterpret_cast<const char*>(bytes.data()), slice.offset);
    // The size test also keeps size() - 2 from wrapping. "%\r\n" passes with its CR at 1;
    // "%A\r\nB\r\n" fails, its first CR being at 2, not 5.
    const std::string& d = cut.dropped;
    // A proper header: "%" first, then one line whose only CR is the one before its LF at the end.
    cut.proper = d.empty() || (d.size() >= 3 && d[0] == '%' && d.compare(d.size() - 2, 2, "\r\n") == 0 &&
                               d.find_first_of("\r\n") == d.size() - 2);
    return cut;
}

std::string headerRefusal(const std::string& file, const HeaderCut& cut) {
    std::string shown;
    for (const char ch : cut.dropped) {
        // Where char is signed, 0xE9 would be negative and print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r') shown += "\\r";
        else if (ch == '\n') shown += "\\n";
        else if (ch == '"' || ch == '\\') shown += std::string("\\") + ch;
        else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else shown += ch;
    }
    // The local string hides the function shown, hence the qualified call.
    return "segment 1 would leave out " + std::to_string(cut.dropped.size()) + " byte" +
           (cut.dropped.size() == 1 ? "" : "s") + " of " + zel2cli::shown(file) + ", which are not a first line that begins with " +
           "\"%\" and ends in CR LF: \"" + shown + "\" (--force sends anyway)";
}

}  // namespace zel2cli
