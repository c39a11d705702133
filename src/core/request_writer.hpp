// The one way to build a request: a write cursor over a record's message
// area, with a position and an end. Fields go in order, little-endian; the
// length word comes from the position when the request is finished.
//
// A write that does not fit is not made, and the request can no longer be
// finished: finish() reports it, so a builder never sends a request with a
// byte silently dropped. Every byte the length word counts is written by the
// builder or, where a request counts bytes that no field fills, zero-filled
// by zerosTo() and zeros(); nothing else of the record is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record.hpp"

// The cursor's operations are a few instructions each; inlined into the
// builder, the position and the end stay in registers.
#define ZEL_WRITER_INLINE __attribute__((always_inline)) inline

namespace zel {

class RequestWriter {
public:
    ZEL_WRITER_INLINE explicit RequestWriter(RecordRef record) noexcept
        : raw_(record.raw()), at_(record.raw() + kRecordWords), end_(at_ + record.room()) {}

    ZEL_WRITER_INLINE void put8(uint8_t value) noexcept {
        if (!room(1)) return;
        *at_++ = value;
    }
    ZEL_WRITER_INLINE void put16(uint16_t value) noexcept {
        if (!room(2)) return;
        at_[0] = static_cast<uint8_t>(value);
        at_[1] = static_cast<uint8_t>(value >> 8);
        at_ += 2;
    }
    ZEL_WRITER_INLINE void put32(uint32_t value) noexcept {
        if (!room(4)) return;
        at_[0] = static_cast<uint8_t>(value);
        at_[1] = static_cast<uint8_t>(value >> 8);
        at_[2] = static_cast<uint8_t>(value >> 16);
        at_[3] = static_cast<uint8_t>(value >> 24);
        at_ += 4;
    }
    // Bytes that go out together, in one copy: a short request written in a
    // few wide stores reaches a transport that copies it at once without
    // waiting on a store per byte.
    template <class... Bytes>
    ZEL_WRITER_INLINE void putAll(Bytes... bytes) noexcept {
        const uint8_t all[] = {static_cast<uint8_t>(bytes)...};
        putBytes(all, sizeof all);
    }
    // count bytes from source, in one copy.
    ZEL_WRITER_INLINE void putBytes(const void* source, std::size_t count) noexcept {
        if (!room(count)) return;
        if (count != 0) copyMemory(at_, source, count);
        at_ += count;
    }
    // Room for count bytes at the position, which the builder then fills in
    // whole; null when they do not fit (and the request cannot be finished).
    ZEL_WRITER_INLINE uint8_t* take(std::size_t count) noexcept {
        if (!room(count)) return nullptr;
        uint8_t* area = at_;
        at_ += count;
        return area;
    }
    // count zero bytes.
    ZEL_WRITER_INLINE void zeros(std::size_t count) noexcept {
        if (!room(count)) return;
        fillMemory(at_, 0, count);
        at_ += count;
    }
    // Zero bytes up to the message offset given; none when the position is there already.
    ZEL_WRITER_INLINE void zerosTo(std::size_t offset) noexcept {
        const std::size_t at = position();
        if (offset > at) zeros(offset - at);
    }

    // Message bytes written so far.
    ZEL_WRITER_INLINE std::size_t position() const noexcept { return static_cast<std::size_t>(at_ - (raw_ + kRecordWords)); }
    ZEL_WRITER_INLINE bool ok() const noexcept { return !overrun_; }

    // Writes the capacity word (not read by a send) and the length word from
    // the position. False, with neither word written, after a write that did
    // not fit.
    [[nodiscard]] ZEL_WRITER_INLINE bool finish(uint16_t capacity = 0) noexcept {
        if (overrun_) return false;
        const std::size_t length = position();
        raw_[0] = static_cast<uint8_t>(capacity);
        raw_[1] = static_cast<uint8_t>(capacity >> 8);
        raw_[2] = static_cast<uint8_t>(length);
        raw_[3] = static_cast<uint8_t>(length >> 8);
        return true;
    }

private:
    ZEL_WRITER_INLINE bool room(std::size_t count) noexcept {
        if (!overrun_ && count <= static_cast<std::size_t>(end_ - at_)) return true;
        overrun_ = true;
        return false;
    }

    uint8_t* raw_;
    uint8_t* at_;
    uint8_t* end_;
    bool overrun_ = false;
};

}  // namespace zel

#undef ZEL_WRITER_INLINE
