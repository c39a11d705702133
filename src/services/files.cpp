// File deletion and the controller's memory: one exchange each, the status in
// reply byte 2 whatever the reply code.
#include <cstdint>

#include "core/designation.hpp"
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/record.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "services/services.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint16_t kStatusReply = 5;  // code, one byte, status
constexpr uint16_t kMemoryReply = 9;  // code, one byte, status, 32-bit value

// The delete by designation names its file right behind the service number:
// the identifier at 3-6, the name part at 7.
constexpr std::size_t kDeleteNameAt = 7;

StatusCode serviceStatus(LinkHandle link, RecordRef request) noexcept {
    return statusExchange(Channel::plain(link), request, kStatusReply, 2);
}

}  // namespace

namespace zel {

StatusCode deleteProgram(LinkHandle link, uint32_t program) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kDeleteFile);
    writer.put32(program);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return serviceStatus(link, request);
}

}  // namespace zel

StatusCode ZEL_CALL ZelDeleteFile(LinkHandle link, uint32_t program) { return deleteProgram(link, program); }

StatusCode ZEL_CALL DeleteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low, const char* name) {
    Record<kDesignatedMessage> request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kDeleteFile);
    if (!putDesignation(writer, FileDesignation{high, middle, low, name}, kDeleteNameAt)) return ZEL_ERR_ARGUMENT;
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return serviceStatus(link, request);
}

StatusCode ZEL_CALL ReadMemoryFree(LinkHandle link, uint32_t* freeMemory, uint8_t parameter) {
    if (freeMemory == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kMemoryFree);
    writer.put8(parameter);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    ShortReply reply;
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kMemoryReply); rc != 0) return rc;
    *freeMemory = reply.message().get32(3);
    return statusByte(reply, 2);
}

// F5 52, the two values, and four zero bytes: 14 bytes.
StatusCode ZEL_CALL MemoryReserve(LinkHandle link, uint32_t first, uint32_t second) {
    ShortRequest request;
    RequestWriter writer(request);
    writer.put8(request::kService);
    writer.put8(service::kReserveMemory);
    writer.put32(first);
    writer.put32(second);
    writer.zeros(4);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return serviceStatus(link, request);
}
