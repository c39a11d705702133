// The replay's position file parser (sim/replay.cpp): any text is either
// refused with its line and reason, or read into positions that write out
// and read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "replay.hpp"

namespace {

void check(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::printf("position file: %s, for the input:\n%.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    zelsim::Positions positions;
    std::string problem;
    if (!zelsim::parsePositions(input, positions, problem)) {
        check(!problem.empty(), "a refusal without its reason", input);
        return 0;
    }
    const std::string text = zelsim::positionsText(positions);
    zelsim::Positions again;
    std::string second;
    check(zelsim::parsePositions(text, again, second), "positions that do not read back", input);
    check(again.trace == positions.trace, "another trace read back", input);
    check(again.links.size() == positions.links.size(), "another count of links read back", input);
    check(zelsim::positionsText(again) == text, "positions that read back otherwise", input);
    return 0;
}
