// File deletion and the controller's memory: one exchange each, the status in
// reply byte 2 whatever the reply code.
#include <cstdint>

#include "core/exchange.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "sequences/designation.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint8_t kDelete = 0x46;
constexpr uint16_t kStatusReply = 5;  // code, one byte, status
constexpr uint16_t kMemoryReply = 9;  // code, one byte, status, 32-bit value

// The delete by designation names its file right behind the service number.
constexpr std::size_t kDeleteIdAt = 3;
constexpr std::size_t kDeleteNameAt = 7;

StatusCode serviceStatus(LinkHandle link, RecordRef request) noexcept {
    return statusExchange(Channel::plain(link), request, kStatusReply, 2);
}

}  // namespace

StatusCode ZEL_CALL ZelDeleteFile(LinkHandle link, uint32_t program) {
    ShortRequest request;
    request.assign({kServiceRequest, 0x00, kDelete, 0, 0, 0, 0});
    request.message().put32(3, program);
    return serviceStatus(link, request);
}

StatusCode ZEL_CALL DeleteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low, const char* name) {
    Record<kDesignatedMessage> request;
    const ByteArea message = request.message();
    if (!placeDesignation(message, FileDesignation{high, middle, low, name}, kDeleteIdAt, kDeleteNameAt))
        return ZEL_ERR_ARGUMENT;
    message.put8(0, kServiceRequest);
    message.put8(2, kDelete);
    request.setLength(kDesignatedMessage);
    return serviceStatus(link, request);
}

StatusCode ZEL_CALL ReadMemoryFree(LinkHandle link, uint32_t* freeMemory, uint8_t parameter) {
    if (freeMemory == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    request.assign({kServiceRequest, 0x00, 0x47, parameter});
    ShortReply reply;
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kMemoryReply); rc != 0) return rc;
    *freeMemory = reply.message().get32(3);
    return statusByte(reply, 2);
}

StatusCode ZEL_CALL MemoryReserve(LinkHandle link, uint32_t first, uint32_t second) {
    ShortRequest request;
    request.assign({kServiceRequest, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    request.message().put32(2, first);
    request.message().put32(6, second);
    return serviceStatus(link, request);
}
