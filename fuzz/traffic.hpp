// Reading the fuzz transport's traffic log: what the library sent and what it
// was answered, for the targets' expectations.
#pragma once

#include <cstdint>
#include <cstring>

#include "bytes.hpp"
#include "fuzz_link.h"

namespace fuzz {

inline bool isSend(const FuzzEvent& e) { return e.operation == 6 || e.operation == 16 || e.operation == 17; }
inline bool isReceive(const FuzzEvent& e) { return e.operation == 7 || e.operation == 15; }

// The events of one call: from the moment it is made. The failure codes
// injected before it are forgotten.
class Traffic {
public:
    Traffic() : from_(fuzz_link_events()) { fuzz_link_forget_codes(); }
    uint32_t count() const { return fuzz_link_events() - from_; }
    const FuzzEvent& at(uint32_t i) const { return *fuzz_link_event(from_ + i); }
    uint32_t sends() const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < count(); ++i) n += isSend(at(i)) ? 1 : 0;
        return n;
    }
    // The last receive, or null.
    const FuzzEvent* lastReceive() const {
        for (uint32_t i = count(); i > 0; --i)
            if (isReceive(at(i - 1))) return &at(i - 1);
        return nullptr;
    }
    const FuzzEvent* lastSend() const {
        for (uint32_t i = count(); i > 0; --i)
            if (isSend(at(i - 1))) return &at(i - 1);
        return nullptr;
    }

private:
    uint32_t from_;
};

// A received reply as the library's cleared record holds it: bytes the
// transport did not store read as 0.
struct Reply {
    const FuzzEvent* event = nullptr;
    explicit Reply(const FuzzEvent* e) : event(e) {}
    bool ok() const { return event != nullptr && event->result == 0; }
    uint16_t failure() const { return event != nullptr ? event->result : 0; }
    uint16_t length() const { return event->length; }
    uint16_t stored() const { return event->stored; }
    zelsim::Request bytes() const { return zelsim::Request({fuzz_link_bytes(event), event->stored}); }
    uint8_t at(std::size_t i) const { return bytes().u8(i); }
    uint16_t u16(std::size_t i) const { return bytes().u16(i); }
};

// The bytes of a send; read as far as the log kept them (0 beyond).
inline const uint8_t* sent(const FuzzEvent& e) { return fuzz_link_bytes(&e); }
inline zelsim::Request sentBytes(const FuzzEvent& e) { return zelsim::Request({fuzz_link_bytes(&e), e.stored}); }

}  // namespace fuzz
