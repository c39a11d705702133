// The download sequence: open, numbered segments, close; one request per export.
#include "core/exchange.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "sequences/designation.hpp"
#include "sequences/sequence.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint8_t kOpenDownload = 0x3A;
constexpr uint8_t kSegment = 0x3B;
constexpr uint8_t kCloseDownload = 0x3C;

constexpr uint16_t kOpenReply = 4;
constexpr uint16_t kGenericOpenReply = 5;
constexpr uint16_t kSegmentReply = 6;
constexpr uint16_t kCloseReply = 4;

constexpr std::size_t kSegmentHeader = 6;
constexpr std::size_t kShortSegmentData = 122;
constexpr std::size_t kLongSegmentData = 978;

// Segment: 3B 00, number, byte count, data; the reply must echo the number.
template <std::size_t DataRoom>
StatusCode segment(const Channel& channel, uint16_t number, uint16_t bytes, const uint8_t* data) noexcept {
    if (bytes > DataRoom || (bytes != 0 && data == nullptr)) return ZEL_ERR_ARGUMENT;
    Record<kSegmentHeader + DataRoom> request;
    const ByteArea message = request.message();
    message.put8(0, kSegment);
    message.put16(2, number);
    message.put16(4, bytes);
    message.putBytes(kSegmentHeader, data, bytes);
    request.setLength(static_cast<uint16_t>(bytes + kSegmentHeader));
    request.ref().setCapacity(static_cast<uint16_t>(bytes + kSegmentHeader + 2));

    ShortReply reply;
    // The reply to a long send comes over the plain receive.
    if (const StatusCode sent = sendRequest(channel, request); sent != 0) return sent;
    if (const StatusCode rc = receiveReply(Channel::plain(channel.link), reply, kSegmentReply); rc != 0) return rc;
    if (reply.message().get16(2) != number) return ZEL_ERR_SEGMENT;
    return statusByte(reply, 1);
}

StatusCode closeDownload(const Channel& channel) noexcept {
    ShortRequest request;
    request.assign({kCloseDownload, 0x00});
    return statusExchange(channel, request, kCloseReply, 1);
}

}  // namespace

namespace zel {

uint32_t fileIdentifier(uint32_t program, uint8_t kind) noexcept {
    return program | (static_cast<uint32_t>(kind) << 24);
}

StatusCode openGeneric(const Channel& channel, uint8_t code, const FileDesignation& file) noexcept {
    Record<kDesignatedMessage> request;
    request.message().put8(0, code);
    if (!placeDesignation(request.message(), file, kGenericIdOffset, kGenericNameOffset)) return ZEL_ERR_ARGUMENT;
    request.setLength(kDesignatedMessage);
    return statusExchange(channel, request, kGenericOpenReply, 1);
}

}  // namespace zel

StatusCode ZEL_CALL OpenDownLoadSequence(LinkHandle link, uint32_t program, uint32_t second) {
    ShortRequest request;
    const ByteArea message = request.message();
    message.put8(0, kOpenDownload);
    message.put32(2, fileIdentifier(program, second == 0 ? kProgramKind : kProgramKindSecond));
    message.put32(6, second);
    request.setLength(10);
    return statusExchange(Channel::plain(link), request, kOpenReply, 1);
}

StatusCode ZEL_CALL OpenWriteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                     const char* name) {
    return openGeneric(Channel::plain(link), kOpenDownload, FileDesignation{high, middle, low, name});
}

StatusCode ZEL_CALL WriteDownLoadSegment(LinkHandle link, uint16_t number, uint16_t bytes, const uint8_t* data) {
    return segment<kShortSegmentData>(Channel::plain(link), number, bytes, data);
}

StatusCode ZEL_CALL WriteDownLoadSegmentLong(LinkHandle link, uint16_t number, uint16_t bytes,
                                             const uint8_t* data) {
    return segment<kLongSegmentData>(Channel::longSend(link), number, bytes, data);
}

StatusCode ZEL_CALL CloseDownLoadSequence(LinkHandle link) { return closeDownload(Channel::plain(link)); }

StatusCode ZEL_CALL CloseDownLoadSequenceTimeOut(LinkHandle link, TimeOutValue timeout) {
    return closeDownload(Channel::withTimeout(link, timeout));
}
