// Bounded access to message bytes. A request is read through Request, whose
// reads outside the message give 0, so a short or malformed request can never
// be read past its end; a reply is built through Reply, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelsim {

class Request {
public:
    explicit Request(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::size_t size() const noexcept { return bytes_.size(); }
    bool has(std::size_t offset, std::size_t count) const noexcept {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    uint8_t u8(std::size_t offset) const noexcept { return offset < bytes_.size() ? bytes_[offset] : 0; }
    uint16_t u16(std::size_t offset) const noexcept {
        return static_cast<uint16_t>(u8(offset) | (u8(offset + 1) << 8));
    }
    uint32_t u32(std::size_t offset) const noexcept {
        return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
    }
    // The count bytes at offset, or nothing when they are not all there.
    std::span<const uint8_t> bytes(std::size_t offset, std::size_t count) const noexcept {
        return has(offset, count) ? bytes_.subspan(offset, count) : std::span<const uint8_t>{};
    }
    std::string text(std::size_t offset, std::size_t count) const {
        const auto part = bytes(offset, count);
        return std::string(part.begin(), part.end());
    }

private:
    std::span<const uint8_t> bytes_;
};

class Reply {
public:
    Reply& u8(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    Reply& u16(uint16_t value) { return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8)); }
    Reply& u32(uint32_t value) {
        return u16(static_cast<uint16_t>(value)).u16(static_cast<uint16_t>(value >> 16));
    }
    Reply& bytes(std::span<const uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    Reply& zeros(std::size_t count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    // Text padded with zeros (or cut) to exactly width bytes.
    Reply& text(const std::string& value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) u8(i < value.size() ? static_cast<uint8_t>(value[i]) : 0);
        return *this;
    }

    std::size_t size() const noexcept { return bytes_.size(); }
    std::vector<uint8_t> take() { return std::move(bytes_); }
    operator std::vector<uint8_t>() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Bytes as the simulator writes them, in traces and in its store: two
// upper-case hex digits each.
inline std::string hexText(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// A text as the trace's process line writes its exe=: %XX for a space, a %
// and any byte outside printable ASCII.
inline std::string percentEncoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zelsim
