// The directory listing: open, next batch, close. The controller keeps the
// listing's place; each call is one exchange and the entries are handed to the
// host as they came, with the number of whole entries in the reply.
#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/exchange.hpp"
#include "core/protocol.hpp"
#include "core/record.hpp"
#include "core/request_writer.hpp"
#include "core/result.hpp"
#include "core/service.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint16_t kListingReply = 125;  // code, one byte, status, 15 entries
constexpr uint16_t kCloseReply = 5;
constexpr std::size_t kListingRoom = kListingReply - 2;

constexpr std::size_t kEntriesAt = 3;  // in the reply
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kMaxEntries = 15;

// The host's DirectoryRecord, written through its bytes: 0-1 capacity word,
// 2-3 length word, 4-6 reply bytes 0-2, 7 the host's own, 8-127 the entries.
constexpr std::size_t kDirectoryRecordSize = 128;
constexpr std::size_t kRecordEntriesAt = 8;
constexpr std::size_t kEntryArea = kDirectoryRecordSize - kRecordEntriesAt;
static_assert(sizeof(DirectoryRecord) == kDirectoryRecordSize);
static_assert(offsetof(DirectoryRecord, capacity) == 0 && offsetof(DirectoryRecord, length) == 2 &&
              offsetof(DirectoryRecord, code) == 4 && offsetof(DirectoryRecord, byte1) == 5 &&
              offsetof(DirectoryRecord, status) == 6 && offsetof(DirectoryRecord, reserved) == 7 &&
              offsetof(DirectoryRecord, entries) == kRecordEntriesAt);
static_assert(kEntryArea == kMaxEntries * kEntrySize && kEntriesAt + kEntryArea == kListingRoom);

using ListingReply = Record<kListingRoom>;

// Whole entries in a reply of the given length, never more than the reply's room holds.
uint16_t entryCount(std::size_t received) noexcept {
    if (received < kEntriesAt + kEntrySize) return 0;
    const std::size_t n = (received - kEntriesAt) / kEntrySize;
    return static_cast<uint16_t>(n < kMaxEntries ? n : kMaxEntries);
}

void fillRecord(DirectoryRecord* record, ListingReply& reply) noexcept {
    const ByteArea out(reinterpret_cast<uint8_t*>(record), kDirectoryRecordSize);
    const RecordRef ref = reply.ref();
    // The two words as received, then code, byte 1 and status; byte 7 stays the host's.
    out.putBytes(0, ref.raw(), kRecordWords);
    copyBytes(out, 4, ref.message(), 0, 3);
    copyBytes(out, kRecordEntriesAt, ref.message(), kEntriesAt, kEntryArea);
}

// One listing exchange; record and count are written only when it completed.
StatusCode listing(LinkHandle link, RecordRef request, DirectoryRecord* record, uint16_t* count) noexcept {
    ListingReply reply;
    if (const StatusCode rc = exchange(Channel::plain(link), request, reply, kListingReply); rc != 0) return rc;
    *count = entryCount(reply.ref().storedLength());
    fillRecord(record, reply);
    return statusByte(reply, 2);
}

}  // namespace

StatusCode ZEL_CALL OpenDirectory(LinkHandle link, DirectoryRecord* record, uint32_t parameter, uint16_t* count) {
    if (record == nullptr || count == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kOpenDirectory);
    writer.put32(parameter);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return listing(link, request, record, count);
}

StatusCode ZEL_CALL Directory(LinkHandle link, DirectoryRecord* record, uint16_t* count) {
    if (record == nullptr || count == nullptr) return ZEL_ERR_ARGUMENT;
    ShortRequest request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kNextDirectory);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return listing(link, request, record, count);
}

StatusCode ZEL_CALL CloseDirectory(LinkHandle link) {
    ShortRequest request;
    RequestWriter writer(request);
    putServiceHead(writer, service::kCloseDirectory);
    if (!writer.finish()) return ZEL_ERR_ARGUMENT;
    return statusExchange(Channel::plain(link), request, kCloseReply, 2);
}
