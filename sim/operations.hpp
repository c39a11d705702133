// The transport's five operations, by their ordinals, and the message bytes
// that each send operation carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "travex_contract.h"

namespace zelsim {

enum class Operation : uint8_t {
    send = TRAVEX_SEND,
    receive = TRAVEX_RECEIVE,
    receiveTimeout = TRAVEX_RECEIVE_TIMEOUT,
    sendTimeout = TRAVEX_SEND_TIMEOUT,
    sendLong = TRAVEX_SEND_LONG
};

// The five ordinals, in the contract's order.
#define ZELSIM_ORDINAL(constant, name, number) number,
inline constexpr unsigned kOrdinals[] = {TRAVEX_OPERATIONS(ZELSIM_ORDINAL)};
#undef ZELSIM_ORDINAL

inline constexpr std::size_t kPlainSendBytes = 136;
inline constexpr std::size_t kTimeoutSendBytes = 128;
inline constexpr std::size_t kLongSendBytes = 984;

constexpr std::size_t sendRoom(Operation operation) noexcept {
    return operation == Operation::sendTimeout ? kTimeoutSendBytes
           : operation == Operation::sendLong  ? kLongSendBytes
                                               : kPlainSendBytes;
}

}  // namespace zelsim
