// Holds docs/tools.md to the simulator's table of meanings (sim/meanings.cpp)
// both ways: every code of the table has its row, "| 0x20 (32) | meaning |"
// for a status byte and "| 0x8001 | meaning |" for a failure code, and every
// such row of the document is a code of the table with the same words.
// usage: meanings_check TOOLS.MD
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "meanings.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: meanings_check TOOLS.MD\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "meanings_check: %s cannot be read\n", argv[1]);
        return 2;
    }
    const std::regex row(R"(^\| 0x([0-9A-F]{2}) \((\d+)\) \| (.*) \|$|^\| 0x(8[0-9A-F]{3}) \| (.*) \|$)");
    std::map<unsigned, std::string> documented;
    int problems = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const bool status = m[1].matched;
        const unsigned code = static_cast<unsigned>(std::stoul(status ? m[1].str() : m[4].str(), nullptr, 16));
        if (status && std::stoul(m[2].str()) != code) {
            std::printf("FAIL: the row of 0x%02X gives it as %s\n", code, m[2].str().c_str());
            ++problems;
        }
        documented[code] = status ? m[3].str() : m[5].str();
    }
    for (const zelsim::Meaning& entry : zelsim::meanings()) {
        const auto found = documented.find(entry.code);
        if (found == documented.end()) {
            std::printf("FAIL: docs/tools.md has no row for 0x%X (%s)\n", entry.code, entry.text);
            ++problems;
        } else if (found->second != entry.text) {
            std::printf("FAIL: 0x%X reads \"%s\" in docs/tools.md, \"%s\" in the table\n", entry.code,
                        found->second.c_str(), entry.text);
            ++problems;
        }
    }
    for (const auto& [code, text] : documented)
        if (zelsim::meaningOf(code) == nullptr) {
            std::printf("FAIL: docs/tools.md gives 0x%X a meaning the table does not have: %s\n", code, text.c_str());
            ++problems;
        }
    std::printf(problems == 0 ? "the meanings agree\n" : "%d problem(s)\n", problems);
    return problems == 0 ? 0 : 1;
}
