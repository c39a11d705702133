// The upload sequence: open, segments asked for by number, close.
#include "core/exchange.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "sequences/designation.hpp"
#include "sequences/sequence.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint8_t kOpenUpload = 0x3D;
constexpr uint8_t kUploadSegment = 0x3E;
constexpr uint8_t kCloseUpload = 0x3F;

constexpr uint16_t kOpenReply = 4;
constexpr uint16_t kSegmentReply = 130;
constexpr uint16_t kCloseReply = 4;

constexpr std::size_t kSegmentHeader = 6;
constexpr std::size_t kDataArea = 122;

StatusCode requestSegment(LinkHandle link, uint16_t number) noexcept {
    ShortRequest request;
    request.message().put8(0, kUploadSegment);
    request.message().put16(2, number);
    request.setLength(4);
    return sendRequest(Channel::plain(link), request);
}

// The reply half: the outputs are written only from a reply that holds
// together, whatever its status. received, when given, gets the reply's
// stored length.
StatusCode collectSegment(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data,
                          std::size_t* received = nullptr) noexcept {
    Record<kSegmentReply - 2> reply;
    if (const StatusCode rc = receiveReply(Channel::plain(link), reply, kSegmentReply); rc != 0) return rc;
    const ByteArea message = reply.message();
    const uint16_t count = message.get16(4);
    const std::size_t stored = reply.ref().storedLength();
    // A reply too short to carry its count reads as count 0 from the cleared record.
    if (count > kDataArea || (count != 0 && kSegmentHeader + count > stored)) return ZEL_ERR_REPLY;
    if (received != nullptr) *received = stored;
    *number = message.get16(2);
    ByteArea area(data, kDataArea);
    area.fill(0, kDataArea, 0);
    message.getBytes(kSegmentHeader, data, count);
    *bytes = count;
    return statusByte(reply, 1);
}

}  // namespace

namespace zel {

StatusCode readUploadSegment(LinkHandle link, uint16_t& number, uint16_t& bytes, uint8_t* data,
                             std::size_t& received) noexcept {
    received = 0;
    if (const StatusCode sent = requestSegment(link, number); sent != 0) return sent;
    return collectSegment(link, &number, &bytes, data, &received);
}

}  // namespace zel

StatusCode ZEL_CALL OpenUpLoadSequence(LinkHandle link, uint32_t program) {
    ShortRequest request;
    request.message().put8(0, kOpenUpload);
    request.message().put32(2, fileIdentifier(program, kProgramKind));
    request.setLength(10);
    return statusExchange(Channel::plain(link), request, kOpenReply, 1);
}

StatusCode ZEL_CALL OpenReadGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                    const char* name) {
    return openGeneric(Channel::plain(link), kOpenUpload, FileDesignation{high, middle, low, name});
}

StatusCode ZEL_CALL OpenReadGenFileTimeOut(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                           const char* name, TimeOutValue timeout) {
    return openGeneric(Channel::withTimeout(link, timeout), kOpenUpload, FileDesignation{high, middle, low, name});
}

StatusCode ZEL_CALL ReadUpLoadSegReq(LinkHandle link, const uint16_t* number) {
    if (number == nullptr) return ZEL_ERR_ARGUMENT;
    return requestSegment(link, *number);
}

StatusCode ZEL_CALL ReadUpLoadSegResp(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data) {
    if (number == nullptr || bytes == nullptr || data == nullptr) return ZEL_ERR_ARGUMENT;
    return collectSegment(link, number, bytes, data);
}

StatusCode ZEL_CALL ReadUpLoadSegment(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data) {
    if (number == nullptr || bytes == nullptr || data == nullptr) return ZEL_ERR_ARGUMENT;
    if (const StatusCode sent = requestSegment(link, *number); sent != 0) return sent;
    return collectSegment(link, number, bytes, data);
}

StatusCode ZEL_CALL CloseUpLoadSequence(LinkHandle link) {
    ShortRequest request;
    request.assign({kCloseUpload, 0x00});
    return statusExchange(Channel::plain(link), request, kCloseReply, 1);
}

uint16_t* ZEL_CALL IncUINT16(uint16_t* value) {
    if (value != nullptr) *value = static_cast<uint16_t>(*value + 1u);
    return value;
}
