// The binding to the transport library: its five operations and the two
// platform calls the exchange and the traces need. The operations have the
// same C signatures on every platform; on Windows the import definition binds
// them to travex.dll's ordinals (6, 7, 15, 16, 17), elsewhere they are
// libtravex.so's named functions. Only the exchange calls them.
#pragma once

#include <cstddef>

#include "zel2.h"

extern "C" {
StatusCode ZEL_CALL travex_send(LinkHandle link, void* record);
StatusCode ZEL_CALL travex_receive(LinkHandle link, void* record);
StatusCode ZEL_CALL travex_receive_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode ZEL_CALL travex_send_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode ZEL_CALL travex_send_long(LinkHandle link, void* record);
}

namespace zel {

// Gives up the rest of the time slice between reply polls.
void yieldSlice() noexcept;

// Writes one trace line to the platform's debug output, whole.
void debugOutput(const char* text, std::size_t length) noexcept;

}  // namespace zel
