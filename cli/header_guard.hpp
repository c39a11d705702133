// The header rule as the stepwise numbered download, the part-program
// downloads and the script download apply it to segment 1, checked before
// anything is sent: the tool cuts the first chunk with the library's own
// rule (src/transfers/header_rule.cpp, compiled into the tool) and refuses
// when what would be left out is more than a "%" header line.
#pragma once

#include <cstdint>
#include <string>

namespace zel2cli {

struct HeaderCut {
    std::string dropped;  // the bytes segment 1 leaves out
    bool proper = true;   // nothing, or one first line that begins with "%" and ends in CR LF
    std::string problem;  // why the file cannot be read, when it cannot
};

// Cuts the first chunk of the file at path as the export will: from byte
// start (counting from 1; 0 and 1 both mean the first), chunk bytes long.
HeaderCut headerCut(const std::string& path, uint64_t start, std::size_t chunk);

// The refusal's text: the bytes that would be lost, shown escaped.
std::string headerRefusal(const std::string& file, const HeaderCut& cut);

}  // namespace zel2cli
