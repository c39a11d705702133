// Transport binding for ELF platforms: libtravex.so's named functions.
#include <sched.h>
#include <unistd.h>

#include "transport.hpp"

extern "C" {
StatusCode travex_send(LinkHandle link, void* record);
StatusCode travex_receive(LinkHandle link, void* record);
StatusCode travex_receive_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode travex_send_timeout(LinkHandle link, void* record, TimeOutValue timeout);
StatusCode travex_send_long(LinkHandle link, void* record);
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

void yieldSlice() noexcept { sched_yield(); }

void debugOutput(const char* text, std::size_t length) noexcept {
    // One write call, so that the line reaches the stream whole.
    ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

}  // namespace zel
