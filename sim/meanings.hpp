// The simulator's documented meanings of the codes a host sees from it: its
// controller's status bytes, and the failure codes of the simulator and of
// the tracer, whose high byte keeps them apart from the statuses. The tool
// compiles this file for `status --sim` and `trace show --sim`; docs/tools.md
// lists the same table, and a test holds the two to each other.
#pragma once

#include <cstddef>
#include <span>

namespace zelsim {

struct Meaning {
    unsigned code;
    const char* text;
};

// Every documented code, status bytes first, each once.
std::span<const Meaning> meanings() noexcept;

// The meaning of code, or null when the simulator gives it none.
const char* meaningOf(unsigned code) noexcept;

}  // namespace zelsim
