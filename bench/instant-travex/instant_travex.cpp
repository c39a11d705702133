/*
 * Answers requests from static memory, with no link behind it. The send operations end in note,
 * which keeps three bytes of the request and counts it, and the receive operations in answer,
 * which builds the reply from the template of the code last noted. There is one such state for
 * every link number, so a receive belongs to the latest send, and a second receive gets the same
 * reply again. Timeouts are ignored. Nothing is locked: use it from one thread.
 */
#include "instant_travex.h"

#include <cstring>

#include "bytes.hpp"

namespace {

enum : uint8_t { kDownloadSegment = 0x3B, kUploadSegment = 0x3E, kLastSegment = 15, kSegmentData = 122 };

uint8_t templates[256][INSTANT_MAX_REPLY];
uint16_t lengths[256];
uint16_t lastUpload = 1;
uint8_t lastCode;
uint8_t lastWord[2];
uint32_t sends;

void defaults() {
    for (unsigned code = 0; code < 256; ++code) {
        std::memset(templates[code], 0, INSTANT_MAX_REPLY);
        templates[code][0] = static_cast<uint8_t>(code);
        lengths[code] = 3;
    }
    lengths[kDownloadSegment] = 4;
    templates[kUploadSegment][4] = kSegmentData;
    std::memset(templates[kUploadSegment] + 6, 'N', kSegmentData);
    lengths[kUploadSegment] = 6 + kSegmentData;
}

// The templates start as the defaults without a call to instant_reset.
__attribute__((constructor)) void start() { defaults(); }

// Bytes 6 and 7 are read whatever the request's length, so a record must have at least 8 bytes.
uint16_t note(const void* record) {
    const auto* raw = static_cast<const uint8_t*>(record);
    lastCode = raw[4];
    lastWord[0] = raw[6];
    lastWord[1] = raw[7];
    ++sends;
    return 0;
}

uint16_t answer(void* record) {
    auto* raw = static_cast<uint8_t*>(record);
    const uint16_t capacity = zelsim::Request({raw, 2}).u16(0);
    // A capacity below 2 gives no room instead of wrapping to a huge one.
    const uint16_t room = capacity >= 2 ? static_cast<uint16_t>(capacity - 2) : 0;
    const uint16_t n = lengths[lastCode] < room ? lengths[lastCode] : room;
    uint8_t* message = raw + 4;
    std::memcpy(message, templates[lastCode], n);
    // With fewer than 4 bytes stored, the echo would land beyond the caller's room.
    if ((lastCode == kDownloadSegment || lastCode == kUploadSegment) && n >= 4) {
        message[2] = lastWord[0];
        message[3] = lastWord[1];
        if (lastCode == kUploadSegment) {
            const uint16_t number = zelsim::Request(lastWord).u16(0);
            message[1] = number >= lastUpload ? kLastSegment : 0;
        }
    }
    // The length reported is what was stored, after any cut.
    raw[2] = static_cast<uint8_t>(n);
    raw[3] = static_cast<uint8_t>(n >> 8);
    return 0;
}

}  // namespace

void instant_reset() {
    defaults();
    lastUpload = 1;
    sends = 0;
}

void instant_template(uint8_t code, const uint8_t* bytes, uint16_t length) {
    if (length > INSTANT_MAX_REPLY) length = INSTANT_MAX_REPLY;
    std::memcpy(templates[code], bytes, length);
    lengths[code] = length;
}

void instant_upload_last(uint16_t number) { lastUpload = number; }

uint32_t instant_sends() { return sends; }

uint16_t TRAVEX_CALL travex_send(uint32_t, void* record) { return note(record); }

uint16_t TRAVEX_CALL travex_receive(uint32_t, void* record) { return answer(record); }

uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t, void* record, uint32_t) { return answer(record); }

uint16_t TRAVEX_CALL travex_send_timeout(uint32_t, void* record, uint32_t) { return note(record); }

uint16_t TRAVEX_CALL travex_send_long(uint32_t, void* record) { return note(record); }
