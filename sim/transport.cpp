#include "transport.hpp"

#include <algorithm>
#include <span>

namespace zelsim {

std::vector<uint8_t> RecordAccess::message() const {
    const std::span<const uint8_t> bytes(raw_ + 4, length());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void RecordAccess::store(const std::vector<uint8_t>& reply) noexcept {
    const std::size_t room = capacity() >= 2 ? capacity() - 2u : 0;
    const std::size_t count = std::min(reply.size(), room);
    const std::span<uint8_t> target(raw_ + 4, count);
    std::copy_n(reply.begin(), count, target.begin());
    raw_[2] = static_cast<uint8_t>(count);
    raw_[3] = static_cast<uint8_t>(count >> 8);
}

uint16_t Transport::send(uint32_t link, void* record, std::size_t room) {
    if (record == nullptr) return kNoRecord;
    const RecordAccess access(record);
    if (access.length() > room) return kTooLong;
    const std::lock_guard lock(mutex_);
    replies_[link].push_back({controller_.handle(link, access.message()), false});
    return kSent;
}

uint16_t Transport::receive(uint32_t link, void* record) {
    if (record == nullptr) return kNoRecord;
    const std::lock_guard lock(mutex_);
    auto found = replies_.find(link);
    if (found == replies_.end() || found->second.empty()) return kNoReplyPending;
    Pending& next = found->second.front();
    if (busy_ && !next.busyAnswered) {
        next.busyAnswered = true;
        return kBusy;
    }
    RecordAccess(record).store(next.reply);
    found->second.pop_front();
    return kSent;
}

}  // namespace zelsim
