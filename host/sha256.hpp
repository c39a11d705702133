// SHA-256 (FIPS 180-4), for the outcome's digests of what was sent and what
// was read back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zel2host {

class Sha256 {
public:
    Sha256() noexcept;
    void update(std::span<const uint8_t> bytes) noexcept;
    std::array<uint8_t, 32> finish() noexcept;

private:
    void block(const uint8_t* data) noexcept;

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    std::size_t fill_ = 0;
    uint64_t length_ = 0;  // bytes taken
};

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const uint8_t> bytes);

}  // namespace zel2host
