// ReadLadderList: a list of ladder objects read in one service request. The
// amount of data is set by the reply, so its length word is held against the
// record and the host's area before anything is copied.
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/record.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr std::size_t kRequestRoom = 128;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kItemSize = 4;
// Each item is followed, behind the whole list, by two zero bytes.
constexpr std::size_t kItemTrailer = 2;
constexpr uint16_t kMostItems = (kRequestRoom - kHeader) / (kItemSize + kItemTrailer);

constexpr std::size_t kReplyRoom = 128;
constexpr uint16_t kReplyCapacity = kReplyRoom + 2;
constexpr std::size_t kStatusOffset = 2;
constexpr std::size_t kDataOffset = 3;
constexpr std::size_t kHostArea = 125;  // the destination's room
static_assert(kReplyRoom - kDataOffset == kHostArea, "a full reply fills the host's area exactly");

// F5 06 53, the item count, the items, and two zero bytes per item behind them.
StatusCode sendList(Channel channel, uint16_t count, const uint8_t* items) noexcept {
    Record<kRequestRoom> request;
    RequestWriter writer(request);
    writer.put8(request::kService);
    writer.put8(kLadderListSelector);
    writer.put8(service::kLadderList);
    writer.put8(static_cast<uint8_t>(count));
    // The items, each with its first 16-bit value most significant byte first.
    if (uint8_t* out = writer.take(kItemSize * count)) {
        for (std::size_t i = 0; i < kItemSize * count; i += kItemSize) {
            out[i] = items[i + 1];
            out[i + 1] = items[i];
            out[i + 2] = items[i + 2];
            out[i + 3] = items[i + 3];
        }
    }
    writer.zeros(kItemTrailer * count);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return sendRequest(channel, request);
}

StatusCode receiveList(Channel channel, uint8_t* destination) noexcept {
    Record<kReplyRoom> reply;
    if (const StatusCode rc = receiveReply(channel, reply, kReplyCapacity); rc != 0) return rc;
    if (const StatusCode status = statusByte(reply, kStatusOffset); status != 0) return status;
    const std::size_t length = reply.length();
    if (length < kDataOffset) return statusByte(reply, 0);
    // More data than the host's area is also more than the record stored.
    if (length - kDataOffset > kHostArea) return ZEL_ERR_REPLY;
    reply.message().getBytes(kDataOffset, destination, length - kDataOffset);
    return 0;
}

}  // namespace

StatusCode ZEL_CALL ReadLadderList(LinkHandle link, uint16_t count, const uint8_t* items, uint8_t* destination,
                                   ExchangeStep step) {
    if (count > kMostItems) return ZEL_ERR_ARGUMENT;
    if (step != ZEL_STEP_REPLY && count > 0 && items == nullptr) return ZEL_ERR_ARGUMENT;
    if (step != ZEL_STEP_REQUEST && destination == nullptr) return ZEL_ERR_ARGUMENT;
    const Channel channel = Channel::plain(link);
    return runSteps(
        step, [&] { return sendList(channel, count, items); }, [&] { return receiveList(channel, destination); });
}
