// Platform calls for ELF platforms; the transport is libtravex.so's named
// functions, linked as the library's needed libtravex.so.
#include <sched.h>
#include <unistd.h>

#include "transport.hpp"

namespace zel {

void yieldSlice() noexcept { sched_yield(); }

void debugOutput(const char* text, std::size_t length) noexcept {
    // One write call, so that the line reaches the stream whole.
    ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

}  // namespace zel
