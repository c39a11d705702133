// The upload sequence: open, segments asked for by number, close.
#include <cstring>

#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "sequences/sequence.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint16_t kOpenReply = 4;
constexpr uint16_t kSegmentReply = 130;
constexpr uint16_t kCloseReply = 4;

// 3E 00 and the segment number asked for.
StatusCode requestSegment(LinkHandle link, uint16_t number) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.putAll(request::kUploadSegment, 0x00, number, number >> 8);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return sendRequest(Channel::plain(link), request);
}

// The reply half: the outputs are written only from a reply that holds
// together, whatever its status. The host's area gets the data and zeros
// behind it; received, when given, gets the reply's stored length.
StatusCode collectSegment(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data,
                          std::size_t* received = nullptr) noexcept {
    Record<kSegmentReply - 2> reply;
    if (const StatusCode rc = receiveReply(Channel::plain(link), reply, kSegmentReply); rc != 0) return rc;
    const ByteArea message = reply.message();
    const uint16_t count = message.get16(kSegmentCountAt);
    const std::size_t stored = reply.ref().storedLength();
    const StatusCode status = statusByte(reply, 1);
    // A segment reply (status 0, or 15 for the last) too short to carry its
    // number and count would read as an empty segment: the host would lose
    // data without a sign. A 0- or 1-byte reply reads as status 0.
    if ((status == 0 || status == ZEL_LAST_SEGMENT) && stored < kSegmentHeader) return ZEL_ERR_REPLY;
    // A reply too short to carry its count reads as count 0 from the cleared record.
    if (count > kSegmentData || (count != 0 && kSegmentHeader + count > stored)) return ZEL_ERR_REPLY;
    if (received != nullptr) *received = stored;
    *number = message.get16(kSegmentNumberAt);
    copyMemory(data, message.data() + kSegmentHeader, count);
    fillMemory(data + count, 0, kSegmentData - count);
    *bytes = count;
    return status;
}

}  // namespace

namespace zel {

// 3D 00, the file identifier and four zero bytes.
StatusCode sequence::openUpload(LinkHandle link, uint32_t program) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.put8(request::kOpenUpload);
    writer.put8(0x00);
    writer.put32(fileIdentifier(program, kProgramKind));
    writer.zeros(4);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(Channel::plain(link), request, kOpenReply, 1);
}

StatusCode sequence::readSegment(LinkHandle link, uint16_t* number, uint16_t* bytes, uint8_t* data,
                                 std::size_t* received) noexcept {
    if (received != nullptr) *received = 0;
    if (const StatusCode sent = requestSegment(link, *number); sent != 0) return sent;
    return collectSegment(link, number, bytes, data, received);
}

StatusCode sequence::closeUpload(LinkHandle link) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.putAll(request::kCloseUpload, 0x00);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(Channel::plain(link), request, kCloseReply, 1);
}

}  // namespace zel

StatusCode ZEL_CALL OpenUpLoadSequence(LinkHandle link, uint32_t program) {
    return sequence::openUpload(link, program);
}

StatusCode ZEL_CALL OpenReadGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                    const char* name) {
    return sequence::openGeneric(Channel::plain(link), request::kOpenUpload, FileDesignation{high, middle, low, name});
}

StatusCode ZEL_CALL OpenReadGenFileTimeOut(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                           const char* name, TimeOutValue timeout) {
    return sequence::openGeneric(Channel::withTimeout(link, timeout), request::kOpenUpload,
                                 FileDesignation{high, middle, low, name});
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
    return sequence::readSegment(link, number, bytes, data);
}

StatusCode ZEL_CALL CloseUpLoadSequence(LinkHandle link) { return sequence::closeUpload(link); }

uint16_t* ZEL_CALL IncUINT16(uint16_t* value) {
    if (value != nullptr) *value = static_cast<uint16_t>(*value + 1u);
    return value;
}
