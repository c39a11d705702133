// Platform calls for Windows; the transport is travex.dll, imported by
// ordinal only under names of the library's own import definition.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "transport.hpp"

namespace zel {

void yieldSlice() noexcept { Sleep(0); }

void debugOutput(const char* text, std::size_t length) noexcept {
    // The line arrives zero-terminated; the debug output takes it as it is.
    (void)length;
    OutputDebugStringA(text);
}

}  // namespace zel
