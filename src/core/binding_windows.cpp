// Transport binding for Windows: travex.dll's operations, imported by ordinal
// only (6, 7, 15, 16, 17) under names of the library's own import definition.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "transport.hpp"

extern "C" {
StatusCode ZEL_CALL travex_send(LinkHandle link, void* record);
StatusCode ZEL_CALL travex_receive(LinkHandle link, void* record);
StatusCode ZEL_CALL travex_receive_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode ZEL_CALL travex_send_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode ZEL_CALL travex_send_long(LinkHandle link, void* record);
}

namespace zel {
namespace {

StatusCode send(LinkHandle link, void* record) noexcept { return travex_send(link, record); }
StatusCode receive(LinkHandle link, void* record) noexcept { return travex_receive(link, record); }
StatusCode sendTimeout(LinkHandle link, void* record, TimeOutValue timeout) noexcept {
    return travex_send_timeout(link, record, timeout);
}
StatusCode receiveTimeout(LinkHandle link, void* record, TimeOutValue timeout) noexcept {
    return travex_receive_timeout(link, record, timeout);
}
StatusCode sendLong(LinkHandle link, void* record) noexcept { return travex_send_long(link, record); }

constexpr TransportOps kOps{send, receive, sendTimeout, receiveTimeout, sendLong};

}  // namespace

const TransportOps& transport() noexcept { return kOps; }

void yieldSlice() noexcept { Sleep(0); }

void debugOutput(const char* text, std::size_t length) noexcept {
    // The line arrives zero-terminated; the debug output takes it as it is.
    (void)length;
    OutputDebugStringA(text);
}

}  // namespace zel
