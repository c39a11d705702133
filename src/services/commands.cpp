// Identification and the PLC and NC commands: one exchange each.
#include "core/exchange.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint16_t kCommandReply = 5;  // code, one byte, status
constexpr uint16_t kIdenReply = 26;    // 24 identification bytes
constexpr std::size_t kIdenRoom = kIdenReply - 2;

// A PLC service: F5 00 service parameter; the status is reply byte 2.
StatusCode plcService(LinkHandle link, uint8_t service, uint8_t parameter) noexcept {
    ShortRequest request;
    request.assign({kServiceRequest, 0x00, service, parameter});
    return statusExchange(Channel::plain(link), request, kCommandReply, 2);
}

// An NC start or stop: only a negative reply counts.
StatusCode ncCommand(LinkHandle link, uint8_t code) noexcept {
    ShortRequest request;
    request.assign({code, 0x00});
    ShortReply reply;
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kCommandReply); rc != 0) return rc;
    return negativeOrOk(reply);
}

}  // namespace

StatusCode ZEL_CALL ReadIden(LinkHandle link, MessageRecord* record) {
    if (record == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    request.assign({0x0F, 0x06, 0x00});
    const Channel channel = Channel::plain(link);
    if (const StatusCode rc = sendRequest(channel, request); rc != 0) return rc;
    return receiveReply(channel, RecordRef::host(record, kIdenRoom), kIdenReply);
}

StatusCode ZEL_CALL InitPLC(LinkHandle link, uint8_t parameter) { return plcService(link, 0x4D, parameter); }
StatusCode ZEL_CALL StopPLC(LinkHandle link) { return plcService(link, 0x4C, 0); }
StatusCode ZEL_CALL StartPLC(LinkHandle link) { return plcService(link, 0x4F, 0); }
StatusCode ZEL_CALL Restitution(LinkHandle link) { return plcService(link, 0x63, 0); }

StatusCode ZEL_CALL InitNC(LinkHandle link) {
    ShortRequest request;
    request.assign({0x33, 0x00});
    return statusExchange(Channel::plain(link), request, kCommandReply, 1);
}

StatusCode ZEL_CALL StopNC(LinkHandle link) { return ncCommand(link, 0x25); }
StatusCode ZEL_CALL StartNC(LinkHandle link) { return ncCommand(link, 0x24); }
