#include "transport.hpp"

#include <algorithm>
#include <thread>

namespace zelsim {

std::vector<uint8_t> RecordAccess::message() const {
    const std::span<const uint8_t> bytes(raw_ + 4, length());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void RecordAccess::store(std::span<const uint8_t> reply) noexcept {
    const std::size_t count = std::min(reply.size(), replyRoom());
    const std::span<uint8_t> target(raw_ + 4, count);
    std::copy_n(reply.begin(), count, target.begin());
    raw_[2] = static_cast<uint8_t>(count);
    raw_[3] = static_cast<uint8_t>(count >> 8);
}

namespace {

// The model as a source: the controller answers each request as the send
// hands it over, and the transport's replies give the answers back.
class ModelSource final : public ReplySource {
public:
    ModelSource(Controller& controller, bool busy) : controller_(controller), busy_(busy) {}

    Taking take(uint32_t, const Call&) override { return {}; }
    Answered answer(uint32_t link, const Call& call, const std::vector<uint8_t>* instead, bool lost) override {
        if (lost) return {};
        Answer answer;
        answer.busy = busy_ ? 1 : 0;
        if (instead != nullptr) controller_.answeredInstead(link, call.request, *instead);
        else answer.reply = controller_.handle(link, call.request);
        return {std::move(answer), std::nullopt};
    }
    Hearing hear(uint32_t, const Call&) override { return {}; }
    uint16_t tooLong(uint32_t, const Call&, std::size_t) override { return kFailure; }  // its answers are never whole
    std::optional<uint16_t> answered(uint32_t) override { return std::nullopt; }

private:
    Controller& controller_;
    bool busy_;
};

void sleepFor(std::chrono::milliseconds time) {
    if (time.count() > 0) std::this_thread::sleep_for(time);
}

}  // namespace

Transport::Transport(Controller& controller, bool busy, FaultPlan faults)
    : model_(std::make_unique<ModelSource>(controller, busy)), source_(*model_), faults_(std::move(faults)) {}

Transport::Transport(ReplySource& source, FaultPlan faults, Wait wait)
    : source_(source), faults_(std::move(faults)), wait_(std::move(wait)) {}

Transport::~Transport() = default;

// A wait outside the lock: a slow link holds up this link only. The model's
// transport waits only for a delay; another source's wait is asked every time.
void Transport::pause(std::unique_lock<std::mutex>& lock, std::chrono::microseconds time) {
    const auto waited = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(time), kMaxCallWait);
    if (!wait_ && waited.count() == 0) return;
    const Wait wait = wait_ ? wait_ : Wait(sleepFor);
    lock.unlock();
    wait(waited);
    lock.lock();
}

uint16_t Transport::send(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record,
                         std::size_t room) {
    Call call;
    call.operation = operation;
    call.timeout = timeout;
    call.room = room;
    uint16_t own = kSent;
    if (record == nullptr) {
        own = kNoRecord;
    } else {
        const RecordAccess access(record);
        call.length = access.length();
        if (call.length > room) {
            call.record = Call::Record::length;
            own = kTooLong;
        } else {
            call.record = Call::Record::bytes;
            call.request = access.message();
        }
    }

    std::unique_lock lock(mutex_);
    const ReplySource::Taking taking = source_.take(link, call);
    if (taking.refusal) return *taking.refusal;
    if (call.record != Call::Record::bytes) {
        pause(lock, taking.wait);
        return taking.result.value_or(own);
    }
    FaultEffects effects;
    {
        Link& state = links_[link];  // a map's elements stay where they are
        effects = faults_.effects(countExchange(link, state.exchanges, state.requests, call.request));
    }
    pause(lock, taking.wait + std::chrono::milliseconds(effects.delay.value_or(0)));
    if (effects.sendError) {
        const ReplySource::Answered lost = source_.answer(link, call, nullptr, true);
        return lost.failure.value_or(*effects.sendError);
    }
    std::optional<std::vector<uint8_t>> instead;
    if (effects.negative) instead = negativeReply(*effects.negative);
    else if (effects.status) instead = Controller::refusal(call.request, *effects.status);
    ReplySource::Answered answered = source_.answer(link, call, instead ? &*instead : nullptr, false);
    if (answered.failure) return *answered.failure;
    if (answered.answer || taking.replyTag) {
        auto& replies = links_[link].replies;
        // An answer of the source's that a later send passes over is not shaped.
        if (taking.replyTag)
            while (!replies.empty() && replies.back().tag) replies.pop_back();
        replies.push_back({effects, std::move(instead), std::move(answered.answer), taking.replyTag});
    }
    return taking.result.value_or(kSent);
}

uint16_t Transport::receive(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record) {
    Call call;
    call.operation = operation;
    call.timeout = timeout;
    if (record != nullptr) {
        call.record = Call::Record::bytes;
        call.room = RecordAccess(record).replyRoom();
    }

    std::unique_lock lock(mutex_);
    const ReplySource::Hearing hearing = source_.hear(link, call);
    if (hearing.refusal) return *hearing.refusal;
    Link& state = links_[link];
    auto& replies = state.replies;
    const Pending* pending = nullptr;
    if (hearing.answer == nullptr) {
        if (record == nullptr) return kNoRecord;
        if (replies.empty()) return kNoReplyPending;
        pending = &replies.front();
    } else if (const auto tag = hearing.answer->tag) {
        // The source's answer, shaped by the fault effects of the exchange that it ends.
        while (!replies.empty() && replies.front().tag && *replies.front().tag < *tag) replies.pop_front();
        if (!replies.empty() && replies.front().tag == tag) pending = &replies.front();
    }
    const Answer& base = pending != nullptr && pending->answer ? *pending->answer : *hearing.answer;
    const FaultEffects none;
    const FaultEffects& effects = pending != nullptr ? pending->effects : none;

    const uint64_t busy = effects.busy ? *effects.busy : base.busy;
    if (state.busyGiven < busy) {
        ++state.busyGiven;
        return kBusy;
    }

    uint16_t result = base.result;
    bool store = base.stores && record != nullptr;
    std::vector<uint8_t> shaped;
    std::span<const uint8_t> reply = base.reply;
    if (effects.receiveError) {
        result = *effects.receiveError;
        store = false;
    } else if (record != nullptr && ((pending != nullptr && pending->instead) ||
                                     ((effects.cut || effects.echo) && base.stores))) {
        shaped = pending->instead ? *pending->instead : base.reply;
        // The segment replies echo the segment number in bytes 2 and 3.
        if (effects.echo && shaped.size() >= 4 && (shaped[0] == 0x3B || shaped[0] == 0x3E)) {
            shaped[2] = static_cast<uint8_t>(*effects.echo);
            shaped[3] = static_cast<uint8_t>(*effects.echo >> 8);
        }
        if (effects.cut && *effects.cut < shaped.size()) shaped.resize(*effects.cut);
        reply = shaped;
        store = true;
        if (pending->instead) result = kSent;
    } else if (store && base.whole && base.reply.size() > call.room) {
        return source_.tooLong(link, call, base.reply.size());
    }
    if (store) RecordAccess(record).store(reply);
    const std::chrono::microseconds wait = base.wait;
    state.busyGiven = 0;
    if (pending != nullptr) replies.pop_front();
    if (const auto failure = source_.answered(link)) return *failure;
    if (wait.count() > 0) pause(lock, wait);
    return result;
}

}  // namespace zelsim
