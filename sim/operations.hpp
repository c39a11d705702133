// The transport's five operations, by their ordinals, and the message bytes
// that each send operation carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelsim {

enum class Operation : uint8_t { send = 6, receive = 7, receiveTimeout = 15, sendTimeout = 16, sendLong = 17 };

inline constexpr std::size_t kPlainSendBytes = 136;
inline constexpr std::size_t kTimeoutSendBytes = 128;
inline constexpr std::size_t kLongSendBytes = 984;

constexpr std::size_t sendRoom(Operation operation) noexcept {
    return operation == Operation::sendTimeout ? kTimeoutSendBytes
           : operation == Operation::sendLong  ? kLongSendBytes
                                               : kPlainSendBytes;
}

}  // namespace zelsim
