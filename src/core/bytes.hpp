// Bounded little-endian reads of a fixed byte area, and the bounded writes
// into the host's areas. A write outside the area is dropped and a read
// outside it gives 0, so no field access can leave the area whatever offset
// a caller computes. Requests are built with the RequestWriter instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

// memcpy and memset for the library's records and areas. A count the compiler
// knows to be small is expanded inline; any other goes to the C library's
// routine. Expanded inline, a count the compiler can only bound (a data byte
// count, a record's room) becomes a string instruction (rep movs, rep stos)
// that takes longer to start than the library's routine takes for the copy.
[[gnu::always_inline]] inline void copyMemory(void* to, const void* from, std::size_t count) noexcept {
    if (!(__builtin_constant_p(count) && count <= 32)) asm("" : "+r"(count));
    std::memcpy(to, from, count);
}
[[gnu::always_inline]] inline void fillMemory(void* to, uint8_t value, std::size_t count) noexcept {
    if (!(__builtin_constant_p(count) && count <= 32)) asm("" : "+r"(count));
    std::memset(to, value, count);
}

class ByteArea {
public:
    constexpr ByteArea(uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    constexpr std::size_t size() const noexcept { return size_; }
    constexpr uint8_t* data() const noexcept { return data_; }

    constexpr bool fits(std::size_t offset, std::size_t count) const noexcept {
        return offset <= size_ && count <= size_ - offset;
    }

    void put8(std::size_t offset, uint8_t value) const noexcept {
        if (offset < size_) data_[offset] = value;
    }
    void put16(std::size_t offset, uint16_t value) const noexcept {
        put8(offset, static_cast<uint8_t>(value));
        put8(offset + 1, static_cast<uint8_t>(value >> 8));
    }
    void put32(std::size_t offset, uint32_t value) const noexcept {
        put16(offset, static_cast<uint16_t>(value));
        put16(offset + 2, static_cast<uint16_t>(value >> 16));
    }

    uint8_t get8(std::size_t offset) const noexcept { return offset < size_ ? data_[offset] : 0; }
    uint16_t get16(std::size_t offset) const noexcept {
        return static_cast<uint16_t>(get8(offset) | (get8(offset + 1) << 8));
    }
    uint32_t get32(std::size_t offset) const noexcept {
        return static_cast<uint32_t>(get16(offset)) | (static_cast<uint32_t>(get16(offset + 2)) << 16);
    }

    // Copies count bytes from source to offset; only the part inside the area is written.
    void putBytes(std::size_t offset, const uint8_t* source, std::size_t count) const noexcept {
        const std::size_t n = inside(offset, count);
        if (n != 0) copyMemory(data_ + offset, source, n);
    }
    // Copies count bytes from offset to target; bytes outside the area read as 0.
    void getBytes(std::size_t offset, uint8_t* target, std::size_t count) const noexcept {
        const std::size_t n = inside(offset, count);
        if (n != 0) copyMemory(target, data_ + offset, n);
        if (n != count) fillMemory(target + n, 0, count - n);
    }
    void fill(std::size_t offset, std::size_t count, uint8_t value) const noexcept {
        const std::size_t n = inside(offset, count);
        if (n != 0) fillMemory(data_ + offset, value, n);
    }

private:
    // How many of count bytes from offset lie inside the area.
    constexpr std::size_t inside(std::size_t offset, std::size_t count) const noexcept {
        if (offset >= size_) return 0;
        return count < size_ - offset ? count : size_ - offset;
    }

    uint8_t* data_;
    std::size_t size_;
};

// Copies count bytes from one area to another: bytes outside the source read
// as 0 and bytes outside the target are dropped, so neither area is left.
inline void copyBytes(const ByteArea& target, std::size_t to, const ByteArea& source, std::size_t from,
                      std::size_t count) noexcept {
    if (to >= target.size()) return;
    if (count > target.size() - to) count = target.size() - to;
    source.getBytes(from, target.data() + to, count);
}

// Length of a zero-terminated text, counting at most limit + 1 characters, so
// that a caller can tell "longer than limit" without reading an unbounded text.
inline std::size_t boundedLength(const char* text, std::size_t limit) noexcept {
    std::size_t n = 0;
    while (n <= limit && text[n] != '\0') ++n;
    return n;
}

}  // namespace zel
