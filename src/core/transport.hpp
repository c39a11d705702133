// The binding to the transport library: its five operations, bound once per
// platform, and the two platform calls the exchange and the traces need.
// Nothing else in the library knows how the transport is reached.
#pragma once

#include <cstddef>

#include "zel2.h"

namespace zel {

struct TransportOps {
    StatusCode (*send)(LinkHandle link, void* record) noexcept;
    StatusCode (*receive)(LinkHandle link, void* record) noexcept;
    StatusCode (*sendTimeout)(LinkHandle link, void* record, TimeOutValue timeout) noexcept;
    StatusCode (*receiveTimeout)(LinkHandle link, void* record, TimeOutValue timeout) noexcept;
    StatusCode (*sendLong)(LinkHandle link, void* record) noexcept;
};

const TransportOps& transport() noexcept;

// Gives up the rest of the time slice between reply polls.
void yieldSlice() noexcept;

// Writes one trace line to the platform's debug output, whole.
void debugOutput(const char* text, std::size_t length) noexcept;

}  // namespace zel
