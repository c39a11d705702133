#include "transport.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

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
    const std::vector<uint8_t> request = access.message();

    std::unique_lock lock(mutex_);
    Link& state = links_[link];  // a map's elements stay where they are
    const FaultEffects effects = faults_.effects(countExchange(link, state.exchanges, state.requests, request));
    if (effects.delay) {
        // A slow link holds up this link only.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(*effects.delay));
        lock.lock();
    }
    if (effects.sendError) return *effects.sendError;

    std::vector<uint8_t> reply = effects.negative ? negativeReply(*effects.negative)
                                 : effects.status ? controller_.refusal(request, *effects.status)
                                                  : controller_.handle(link, request);
    if (effects.negative || effects.status) controller_.answeredInstead(link, request, reply);
    // The segment replies echo the segment number in bytes 2 and 3.
    if (effects.echo && reply.size() >= 4 && (reply[0] == 0x3B || reply[0] == 0x3E)) {
        reply[2] = static_cast<uint8_t>(*effects.echo);
        reply[3] = static_cast<uint8_t>(*effects.echo >> 8);
    }
    if (effects.cut && *effects.cut < reply.size()) reply.resize(*effects.cut);
    const uint64_t busy = effects.busy ? *effects.busy : busy_ ? 1 : 0;
    state.replies.push_back({std::move(reply), busy, effects.receiveError});
    return kSent;
}

uint16_t Transport::receive(uint32_t link, void* record) {
    if (record == nullptr) return kNoRecord;
    const std::lock_guard lock(mutex_);
    auto found = links_.find(link);
    if (found == links_.end() || found->second.replies.empty()) return kNoReplyPending;
    auto& replies = found->second.replies;
    Pending& next = replies.front();
    if (next.busyLeft > 0) {
        --next.busyLeft;
        return kBusy;
    }
    if (next.failure) {
        const uint16_t failure = *next.failure;
        replies.pop_front();
        return failure;
    }
    RecordAccess(record).store(next.reply);
    replies.pop_front();
    return kSent;
}

}  // namespace zelsim
