// The download sequence: open, numbered segments, close; one request per export.
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "sequences/sequence.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Reply capacities, each 2 more than the message bytes it admits: 4 leaves two bytes, enough for
// the status in byte 1.
constexpr uint16_t kOpenReply = 4;
constexpr uint16_t kGenericOpenReply = 5;
constexpr uint16_t kSegmentReply = 6;
constexpr uint16_t kCloseReply = 4;

// Segment: 3B 00, number, byte count, data; the reply must echo the number.
template <std::size_t DataRoom>
StatusCode segment(Channel channel, uint16_t number, uint16_t bytes, const uint8_t* data) noexcept {
    // Refused before anything is built or sent. An empty segment may have null data.
    if (bytes > DataRoom || (bytes != 0 && data == nullptr)) return ZEL_ERR_ARGUMENT;
    Record<kSegmentHeader + DataRoom> request;
    RequestWriter writer(request);
    // Number and byte count go least significant byte first: 300 bytes are sent as 2C 01.
    writer.putAll(request::kDownloadSegment, 0x00, number, number >> 8, bytes, bytes >> 8);
    writer.putBytes(data, bytes);
    // The request's capacity word names its own size; no send reads it.
    if (!writer.finish(static_cast<uint16_t>(writer.position() + 2))) return ZEL_ERR_ARGUMENT;

    ShortReply reply;
    // The reply to a long send comes over the plain receive.
    if (const StatusCode sent = sendRequest(channel, request); sent != 0) return sent;
    if (const StatusCode rc = receiveReply(Channel::plain(channel.link), reply, kSegmentReply); rc != 0) return rc;
    // The number is tested before the status, so a reply to another segment gives ZEL_ERR_SEGMENT
    // whatever status it carries.
    if (reply.message().get16(kSegmentNumberAt) != number) return ZEL_ERR_SEGMENT;
    return statusByte(reply, 1);
}

}  // namespace

namespace zel {

// The kind is merged into the top byte: program 0x64 with kind 0x12 gives 0x12000064. Bits already
// set there survive, so 0x01000005 becomes 0x13000005.
uint32_t fileIdentifier(uint32_t program, uint8_t kind) noexcept {
    return program | (static_cast<uint32_t>(kind) << 24);
}

// The caller's code decides which sequence is opened; the layout is the same for each. A
// designation that cannot be placed gives ZEL_ERR_ARGUMENT before anything is sent.
StatusCode sequence::openGeneric(Channel channel, uint8_t code, const FileDesignation& file) noexcept {
    Record<kDesignatedMessage> request;
    RequestWriter writer(request);
    writer.put8(code);
    writer.put8(0x00);
    if (!putDesignation(writer, file, kGenericNameOffset)) return ZEL_ERR_ARGUMENT;
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(channel, request, kGenericOpenReply, 1);
}

// 3A 00, the file identifier, the second value.
StatusCode sequence::openDownload(LinkHandle link, uint32_t program, uint32_t second) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.put8(request::kOpenDownload);
    writer.put8(0x00);
    // The second value also picks the kind: program 0x64 is sent as 0x12000064 when second is 0,
    // and as 0x0C000064 otherwise.
    writer.put32(fileIdentifier(program, second == 0 ? kProgramKind : kProgramKindSecond));
    writer.put32(second);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(Channel::plain(link), request, kOpenReply, 1);
}

// The template argument fixes both the largest byte count accepted and the size of the request
// record.
StatusCode sequence::writeSegment(LinkHandle link, uint16_t number, uint16_t bytes, const uint8_t* data) noexcept {
    return segment<kSegmentData>(Channel::plain(link), number, bytes, data);
}

StatusCode sequence::writeSegmentLong(LinkHandle link, uint16_t number, uint16_t bytes,
                                      const uint8_t* data) noexcept {
    // Differs from writeSegment in its data room and in the channel used for sending; the reply is
    // still taken over the plain channel.
    return segment<kLongSegmentData>(Channel::longSend(link), number, bytes, data);
}

// One request serves both close exports; the channel passed in decides whether a time-out applies.
StatusCode sequence::closeDownload(Channel channel) noexcept {
    ShortRequest request;
    RequestWriter writer(request);
    writer.putAll(request::kCloseDownload, 0x00);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(channel, request, kCloseReply, 1);
}

}  // namespace zel

// First call of a numbered program's download. Segments and the close follow as separate calls on
// the same link; no state is kept here between them, so the host keeps the order and the segment
// numbers.
StatusCode ZEL_CALL OpenDownLoadSequence(LinkHandle link, uint32_t program, uint32_t second) {
    return sequence::openDownload(link, program, second);
}

// Opens by designation instead of program number; the segment and close calls take no file
// argument, so they do not depend on which open was used.
StatusCode ZEL_CALL OpenWriteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                     const char* name) {
    return sequence::openGeneric(Channel::plain(link), request::kOpenDownload, FileDesignation{high, middle, low, name});
}

StatusCode ZEL_CALL WriteDownLoadSegment(LinkHandle link, uint16_t number, uint16_t bytes, const uint8_t* data) {
    return sequence::writeSegment(link, number, bytes, data);
}

StatusCode ZEL_CALL WriteDownLoadSegmentLong(LinkHandle link, uint16_t number, uint16_t bytes,
                                             const uint8_t* data) {
    return sequence::writeSegmentLong(link, number, bytes, data);
}

StatusCode ZEL_CALL CloseDownLoadSequence(LinkHandle link) { return sequence::closeDownload(Channel::plain(link)); }

// The time-out travels in the channel and covers this close only; it is not remembered for later
// calls.
StatusCode ZEL_CALL CloseDownLoadSequenceTimeOut(LinkHandle link, TimeOutValue timeout) {
    return sequence::closeDownload(Channel::withTimeout(link, timeout));
}
