// The MessageRecord as bytes: capacity word, length word, message area.
// Records of the library's own are fixed areas in automatic storage, sized for
// the largest message of their exchange; a RecordRef lets one exchange serve
// records of every size and the records that a host supplies.
//
// A record is not cleared when it is made: a request's builder defines every
// byte its length word counts (RequestWriter), and the exchange clears a reply
// record of the library's own once, before its first receive.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.hpp"
#include "zel2.h"

namespace zel {

inline constexpr std::size_t kRecordWords = 4;  // capacity and length words

// A host's MessageRecord is read and written through its bytes, so the
// header's struct must be these bytes exactly: no padding anywhere.
static_assert(offsetof(MessageRecord, capacity) == 0 && offsetof(MessageRecord, length) == 2 &&
              offsetof(MessageRecord, message) == kRecordWords);
static_assert(sizeof(MessageRecord) == kRecordWords + ZEL_REPLY_ROOM);

// Two machine words, passed in registers: the record's address, the room of
// its message area, and whether it is the library's own.
class RecordRef {
public:
    // owned: a record of the library's own, cleared before its first receive.
    constexpr RecordRef(uint8_t* raw, std::size_t room, bool owned) noexcept
        : raw_(raw), room_(static_cast<uint32_t>(room)), owned_(owned) {}

    // A record that the host supplies, trusted to hold room message bytes.
    static RecordRef host(void* record, std::size_t room) noexcept {
        return RecordRef(static_cast<uint8_t*>(record), room, false);
    }

    // The same record seen with a smaller message area (never a larger one).
    RecordRef narrowed(std::size_t room) const noexcept {
        return RecordRef(raw_, room < room_ ? room : room_, owned_);
    }

    ByteArea words() const noexcept { return ByteArea(raw_, kRecordWords); }
    ByteArea message() const noexcept { return ByteArea(raw_ + kRecordWords, room_); }
    std::size_t room() const noexcept { return room_; }
    bool owned() const noexcept { return owned_; }
    uint8_t* raw() const noexcept { return raw_; }

    uint16_t capacity() const noexcept { return words().get16(0); }
    uint16_t length() const noexcept { return words().get16(2); }
    void setCapacity(uint16_t value) const noexcept { words().put16(0, value); }

    // Received length, never beyond the room: what a reader may rely on.
    std::size_t storedLength() const noexcept { return length() < room_ ? length() : room_; }

    // Readies the record for its first receive: an own record gets its
    // message area cleared and both words written, the capacity and a length
    // of 0, in one store (the transport reads the capacity word at once; a
    // word pieced from two stores would not reach it as fast); a host's
    // record gets only its capacity word.
    void prepareReply(uint16_t capacity) const noexcept {
        if (!owned_) {
            setCapacity(capacity);
            return;
        }
        fillMemory(raw_ + kRecordWords, 0, room_);
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t words = capacity;
            std::memcpy(raw_, &words, sizeof words);
        } else {
            raw_[0] = static_cast<uint8_t>(capacity);
            raw_[1] = static_cast<uint8_t>(capacity >> 8);
            raw_[2] = 0;
            raw_[3] = 0;
        }
    }

private:
    uint8_t* raw_;
    uint32_t room_;
    bool owned_;
};
static_assert(sizeof(RecordRef) <= 16);

template <std::size_t Room>
class Record {
public:
    static constexpr std::size_t kRoom = Room;

    // Left unwritten: see the note at the top.
    Record() noexcept {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    RecordRef ref() noexcept { return RecordRef(raw_, Room, true); }
    operator RecordRef() noexcept { return ref(); }

    ByteArea message() noexcept { return ref().message(); }
    uint16_t length() noexcept { return ref().length(); }

private:
    alignas(4) uint8_t raw_[kRecordWords + Room];
};

}  // namespace zel
