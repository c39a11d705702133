// The MessageRecord as bytes: capacity word, length word, message area.
// Records of the library's own are fixed areas in automatic storage, sized for
// the largest message of their exchange; a RecordRef lets one exchange serve
// records of every size and the records that a host supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "bytes.hpp"
#include "zel2.h"

namespace zel {

inline constexpr std::size_t kRecordWords = 4;  // capacity and length words

// A host's MessageRecord is read and written through its bytes, so the
// header's struct must be these bytes exactly: no padding anywhere.
static_assert(offsetof(MessageRecord, capacity) == 0 && offsetof(MessageRecord, length) == 2 &&
              offsetof(MessageRecord, message) == kRecordWords);
static_assert(sizeof(MessageRecord) == kRecordWords + ZEL_REPLY_ROOM);

class RecordRef {
public:
    // owned: a record of the library's own, cleared before its first receive.
    constexpr RecordRef(uint8_t* raw, std::size_t room, bool owned) noexcept
        : raw_(raw), room_(room), owned_(owned) {}

    // A record that the host supplies, trusted to hold room message bytes.
    static RecordRef host(void* record, std::size_t room) noexcept {
        return RecordRef(static_cast<uint8_t*>(record), room, false);
    }

    ByteArea words() const noexcept { return ByteArea(raw_, kRecordWords); }
    ByteArea message() const noexcept { return ByteArea(raw_ + kRecordWords, room_); }
    std::size_t room() const noexcept { return room_; }
    bool owned() const noexcept { return owned_; }
    uint8_t* raw() const noexcept { return raw_; }

    uint16_t capacity() const noexcept { return words().get16(0); }
    uint16_t length() const noexcept { return words().get16(2); }
    void setCapacity(uint16_t value) const noexcept { words().put16(0, value); }
    void setLength(uint16_t value) const noexcept { words().put16(2, value); }

    // Received length, never beyond the room: what a reader may rely on.
    std::size_t storedLength() const noexcept { return length() < room_ ? length() : room_; }

    void clear() const noexcept { ByteArea(raw_, kRecordWords + room_).fill(0, kRecordWords + room_, 0); }

private:
    uint8_t* raw_;
    std::size_t room_;
    bool owned_;
};

template <std::size_t Room>
class Record {
public:
    static constexpr std::size_t kRoom = Room;

    Record() noexcept = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    RecordRef ref() noexcept { return RecordRef(raw_, Room, true); }
    operator RecordRef() noexcept { return ref(); }

    ByteArea message() noexcept { return ref().message(); }
    uint16_t length() noexcept { return ref().length(); }
    void setLength(uint16_t value) noexcept { ref().setLength(value); }

    // Sets the message to the given bytes and the length word to their count.
    void assign(std::initializer_list<uint8_t> bytes) noexcept {
        std::size_t n = 0;
        for (uint8_t b : bytes) message().put8(n++, b);
        setLength(static_cast<uint16_t>(n < Room ? n : Room));
    }

private:
    alignas(4) uint8_t raw_[kRecordWords + Room] = {};
};

}  // namespace zel
