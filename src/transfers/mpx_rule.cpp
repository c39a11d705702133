#include "transfers/mpx_rule.hpp"

namespace zel {

void ProgramNumber::take(int byte) noexcept {
    if (ended_) return;
    if (byte == '.') {
        ended_ = inFraction_;  // a second point ends the number
        inFraction_ = true;
        return;
    }
    if (byte < '0' || byte > '9') {  // a digit of the locale's own: the number ends before it
        ended_ = true;
        return;
    }
    const unsigned digit = static_cast<unsigned>(byte - '0');
    if (!inFraction_) {
        if (whole_ <= UINT32_MAX) whole_ = whole_ * 10 + digit;  // beyond that it no longer fits anyway
    } else if (fractionDigits_ == 0) {
        tenths_ = digit;
        ++fractionDigits_;
    } else if (fractionDigits_ == 1) {
        roundUp_ = digit >= 5;  // the rest of the fraction is at least one half
        ++fractionDigits_;
    }
}

bool ProgramNumber::value(uint32_t& program) const noexcept {
    const uint64_t tens = whole_ * 10 + tenths_ + (roundUp_ ? 1 : 0);
    if (tens > UINT32_MAX) return false;
    program = static_cast<uint32_t>(tens);
    return true;
}

}  // namespace zel
