// Identification and the PLC and NC commands: one exchange each.
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Reply lengths here count two bytes more than the message: 5 stands for the three bytes code, one
// byte and status.
constexpr uint16_t kCommandReply = 5;  // code, one byte, status
constexpr uint16_t kIdenReply = 26;    // 24 identification bytes
// Room for the message alone, 26 - 2 = 24 bytes.
constexpr std::size_t kIdenRoom = kIdenReply - 2;

// A PLC service: F5 00 service parameter; the status is reply byte 2.
StatusCode plcService(LinkHandle link, uint8_t service, uint8_t parameter) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.putAll(request::kService, 0x00, service, parameter);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(Channel::plain(link), request, kCommandReply, 2);
}

// The NC commands: code, 0.
bool putNcCommand(RecordRef request, uint8_t code) noexcept {
    RequestWriter writer(request);
    writer.putAll(code, 0x00);
    // False means the request was not built, so callers must return before sending it.
    return writer.finish();
}

// An NC start or stop: only a negative reply counts.
StatusCode ncCommand(LinkHandle link, uint8_t code) noexcept {
    ShortRequest request;
    if (!putNcCommand(request, code)) return ZEL_ERR_ARGUMENT;
    ShortReply reply;
    // The reply is judged only after a completed exchange; a failed one returns its own code.
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kCommandReply); rc != 0) return rc;
    return negativeOrOk(reply);
}

}  // namespace

// Send and receive are separate calls here so that the reply goes straight into the host's record,
// which must have room for 24 message bytes. No status byte is examined: the result is the send's
// or the receive's.
StatusCode ZEL_CALL ReadIden(LinkHandle link, MessageRecord* record) {
    if (record == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    RequestWriter writer(request);
    writer.putAll(request::kIdentification, kIdentificationSelector, 0x00);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    const Channel channel = Channel::plain(link);
    if (const StatusCode rc = sendRequest(channel, request); rc != 0) return rc;
    return receiveReply(channel, RecordRef::host(record, kIdenRoom), kIdenReply);
}

// The parameter goes out unchecked as request byte 3; the other PLC commands send 0 there.
StatusCode ZEL_CALL InitPLC(LinkHandle link, uint8_t parameter) {
    return plcService(link, service::kInitPlc, parameter);
}
StatusCode ZEL_CALL StopPLC(LinkHandle link) { return plcService(link, service::kStopPlc, 0); }
StatusCode ZEL_CALL StartPLC(LinkHandle link) { return plcService(link, service::kStartPlc, 0); }
StatusCode ZEL_CALL Restitution(LinkHandle link) { return plcService(link, service::kRestitution, 0); }

StatusCode ZEL_CALL InitNC(LinkHandle link) {
    ShortRequest request;
    if (!putNcCommand(request, request::kInitNc)) return ZEL_ERR_ARGUMENT;
    // Unlike a start or stop, this takes its result from a status, in reply byte 1 rather than the
    // PLC services' byte 2.
    return statusExchange(Channel::plain(link), request, kCommandReply, 1);
}

StatusCode ZEL_CALL StopNC(LinkHandle link) { return ncCommand(link, request::kStopNc); }
StatusCode ZEL_CALL StartNC(LinkHandle link) { return ncCommand(link, request::kStartNc); }
