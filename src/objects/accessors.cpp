// The typed accessors: named object groups over the object requests. Each
// group is one row of data, and every accessor runs one of two paths over it.
#include "core/record.hpp"
#include "core/result.hpp"
#include "object_requests.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Where a group's object type comes from.
enum class TypeFrom : uint8_t {
    Fixed,       // the group's own type
    Host,        // the host's type argument
    LadderKind,  // a ladder kind: type in the high byte, letter in the low byte
};

struct ObjectGroup {
    TypeFrom typeFrom;
    uint8_t type;        // the type of a fixed group
    uint8_t objectSize;  // bytes per object; a ladder kind's letter sets its own
    bool countTested;    // more than kMostCounted objects are refused
};

constexpr uint16_t kMostCounted = 4;

// The write accessors' reply record: 8 bytes, the two words and four message bytes.
using WriteReply = Record<4>;

constexpr ObjectGroup kVarH{TypeFrom::Fixed, 0x93, 4, true};
constexpr ObjectGroup kTool{TypeFrom::Fixed, 0x92, 28, true};
constexpr ObjectGroup kInterpoState{TypeFrom::Fixed, 0x94, 16, false};
constexpr ObjectGroup kEndBlocDim{TypeFrom::Fixed, 0x9D, 44, false};
constexpr ObjectGroup kProgStatus{TypeFrom::Fixed, 0x99, 22, false};
constexpr ObjectGroup kGroup36{TypeFrom::Host, 0, 36, false};
constexpr ObjectGroup kVarious4{TypeFrom::Host, 0, 4, false};
constexpr ObjectGroup kVarious2{TypeFrom::Host, 0, 2, false};
constexpr ObjectGroup kLadderVar{TypeFrom::LadderKind, 0, 0, false};

// A ladder variable letter: "A" words, "B" double words, anything else bytes.
constexpr std::size_t ladderObjectSize(uint8_t letter) noexcept {
    return letter == 'A' ? 2 : letter == 'B' ? 4 : 1;
}

// The request one accessor call makes, and the data bytes it moves.
struct Access {
    ObjectRun run;
    std::size_t bytes;
};

// selector: the host's type or ladder kind, as the group takes it.
constexpr Access resolve(const ObjectGroup& group, uint16_t selector, uint16_t first, uint16_t count) noexcept {
    ObjectRun run{group.type, 0, false, first, count};
    std::size_t size = group.objectSize;
    switch (group.typeFrom) {
        case TypeFrom::Fixed:
            break;
        case TypeFrom::Host:
            run.type = static_cast<uint8_t>(selector);
            break;
        case TypeFrom::LadderKind:
            run.type = static_cast<uint8_t>(selector >> 8);
            run.extra = static_cast<uint8_t>(selector);
            run.withExtra = true;
            size = ladderObjectSize(run.extra);
            break;
    }
    return Access{run, size * count};
}

// Inlined into each export, where its group is a constant.
[[gnu::always_inline]] inline StatusCode readGroup(LinkHandle link, const ObjectGroup& group, uint16_t selector, uint16_t first,
                     uint16_t count, uint8_t* destination, ExchangeStep step) noexcept {
    if (group.countTested && count > kMostCounted) return ZEL_ERR_COUNT;
    const Access access = resolve(group, selector, first, count);
    if (access.bytes > kMaxReadBytes) return ZEL_ERR_ARGUMENT;
    // The destination matters only to the steps that receive.
    if (step != ZEL_STEP_REQUEST) {
        if (const StatusCode rc = checkReadReply(destination, access.bytes); rc != 0) return rc;
    }
    const Channel channel = Channel::plain(link);
    return runSteps(
        step, [&] { return sendObjectRead(channel, access.run); },
        [&] { return receiveObjectRead(channel, destination, access.bytes); });
}

// Inlined into each export, where its group is a constant.
[[gnu::always_inline]] inline StatusCode writeGroup(LinkHandle link, const ObjectGroup& group, uint16_t selector, uint16_t first,
                      uint16_t count, const uint8_t* data) noexcept {
    if (group.countTested && count > kMostCounted) return ZEL_ERR_COUNT;
    const Access access = resolve(group, selector, first, count);
    const Channel channel = Channel::plain(link);
    if (const StatusCode rc = sendObjectWrite(channel, access.run, data, access.bytes); rc != 0) return rc;
    WriteReply reply;
    return receiveObjectWrite(channel, reply);
}

}  // namespace

StatusCode ZEL_CALL ReadVarH(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                             ExchangeStep step) {
    return readGroup(link, kVarH, 0, first, count, destination, step);
}

StatusCode ZEL_CALL ReadTool(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                             ExchangeStep step) {
    return readGroup(link, kTool, 0, first, count, destination, step);
}

StatusCode ZEL_CALL InterpoState(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                 ExchangeStep step) {
    return readGroup(link, kInterpoState, 0, first, count, destination, step);
}

StatusCode ZEL_CALL ReadObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                   uint8_t* destination, ExchangeStep step) {
    return readGroup(link, kGroup36, type, first, count, destination, step);
}

StatusCode ZEL_CALL ReadObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                       uint8_t* destination, ExchangeStep step) {
    return readGroup(link, kVarious4, type, first, count, destination, step);
}

StatusCode ZEL_CALL ReadObjectVarious2(LinkHandle link, uint8_t type, uint8_t* destination, ExchangeStep step) {
    return readGroup(link, kVarious2, type, 0, 1, destination, step);
}

StatusCode ZEL_CALL ReadEndBlocDim(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                   ExchangeStep step) {
    return readGroup(link, kEndBlocDim, 0, first, count, destination, step);
}

StatusCode ZEL_CALL ReadProgStatus(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                   ExchangeStep step) {
    return readGroup(link, kProgStatus, 0, first, count, destination, step);
}

StatusCode ZEL_CALL ReadLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                  uint8_t* destination, ExchangeStep step) {
    return readGroup(link, kLadderVar, kind, first, count, destination, step);
}

StatusCode ZEL_CALL WriteVarH(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data) {
    return writeGroup(link, kVarH, 0, first, count, data);
}

StatusCode ZEL_CALL WriteTool(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data) {
    return writeGroup(link, kTool, 0, first, count, data);
}

StatusCode ZEL_CALL WriteObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                    const uint8_t* data) {
    return writeGroup(link, kGroup36, type, first, count, data);
}

StatusCode ZEL_CALL WriteObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                        const uint8_t* data) {
    return writeGroup(link, kVarious4, type, first, count, data);
}

StatusCode ZEL_CALL WriteObjectVarious2(LinkHandle link, uint8_t type, const uint8_t* data) {
    return writeGroup(link, kVarious2, type, 0, 1, data);
}

StatusCode ZEL_CALL WriteLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                   const uint8_t* data) {
    return writeGroup(link, kLadderVar, kind, first, count, data);
}

// The axis names are the same functions under a second name. Windows takes
// them from the module definition instead. GCC knows the targets throw
// nothing and wants their aliases to say so as well; clang takes that
// noexcept as a mismatch with the header's declaration.
#if !defined(_WIN32)
#if defined(__clang__)
#define ZEL_ALIAS_OF(target) __attribute__((alias(target)))
#else
#define ZEL_ALIAS_OF(target) __attribute__((alias(target), nothrow))
#endif
StatusCode ZEL_CALL ReadObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                    uint8_t* destination, ExchangeStep step)
    ZEL_ALIAS_OF("ReadObjectVarious4");
StatusCode ZEL_CALL WriteObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                     const uint8_t* data) ZEL_ALIAS_OF("WriteObjectVarious4");
#undef ZEL_ALIAS_OF
#endif
