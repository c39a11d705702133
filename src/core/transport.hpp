// The binding to the transport library: its five operations (declared by the
// transport contract, with their ordinals in travex.dll and names in
// libtravex.so) and the two platform calls the exchange and the traces need.
// Only the exchange calls the operations.
#pragma once

#include <cstddef>

#include "travex_contract.h"

namespace zel {

// Gives up the rest of the time slice between reply polls.
void yieldSlice() noexcept;

// Writes one trace line to the platform's debug output, whole.
void debugOutput(const char* text, std::size_t length) noexcept;

}  // namespace zel
