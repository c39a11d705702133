/*
 * Answers each receive from a table of replies indexed by the code of the latest send. A send only
 * notes that code and one word; a receive copies the template into the caller's record and patches
 * the copy, so templates stay as set. The state is shared by all links and has no lock, so a send
 * and its receive must follow each other with no other send between.
 */
#include "instant_travex.h"

#include <string.h>

enum { kDownloadSegment = 0x3B, kUploadSegment = 0x3E, kLastSegment = 15, kSegmentData = 122 };

static uint8_t templates[256][INSTANT_MAX_REPLY];
static uint16_t lengths[256];
static uint16_t lastUpload = 1;
static uint8_t lastCode;
static uint8_t lastWord[2];
static uint32_t sends;

static void defaults(void) {
    for (unsigned code = 0; code < 256; ++code) {
        memset(templates[code], 0, INSTANT_MAX_REPLY);
        templates[code][0] = (uint8_t)code;
        lengths[code] = 3;
    }
    lengths[kDownloadSegment] = 4;
    templates[kUploadSegment][4] = kSegmentData;
    /* The 122 data bytes after the 6 header bytes fill the template to 128, exactly
       INSTANT_MAX_REPLY. */
    memset(templates[kUploadSegment] + 6, 'N', kSegmentData);
    lengths[kUploadSegment] = 6 + kSegmentData;
}

/* The templates start as the defaults without a call to instant_reset. */
__attribute__((constructor)) static void start(void) { defaults(); }

void instant_reset(void) {
    defaults();
    lastUpload = 1;
    sends = 0;
}

void instant_template(uint8_t code, const uint8_t* bytes, uint16_t length) {
    if (length > INSTANT_MAX_REPLY) length = INSTANT_MAX_REPLY;
    memcpy(templates[code], bytes, length);
    lengths[code] = length;
}

void instant_upload_last(uint16_t number) { lastUpload = number; }

uint32_t instant_sends(void) { return sends; }

static uint16_t note(const void* record) {
    const uint8_t* raw = (const uint8_t*)record;
    /* The message starts at byte 4, after two length words. Bytes 6-7 are read even for a 2-byte
       request, so a record needs at least 8 bytes. */
    lastCode = raw[4];
    lastWord[0] = raw[6];
    lastWord[1] = raw[7];
    ++sends;
    return 0;
}

static uint16_t answer(void* record) {
    uint8_t* raw = (uint8_t*)record;
    const uint16_t capacity = (uint16_t)(raw[0] | raw[1] << 8);
    /* The capacity includes the 2-byte length word: 5 gives room for 3, and anything under 2 gives
       0 instead of wrapping. */
    const uint16_t room = capacity >= 2 ? (uint16_t)(capacity - 2) : 0;
    const uint16_t n = lengths[lastCode] < room ? lengths[lastCode] : room;
    uint8_t* message = raw + 4;
    memcpy(message, templates[lastCode], n);
    /* Under 4 bytes the echo would land beyond the room the caller gave. */
    if ((lastCode == kDownloadSegment || lastCode == kUploadSegment) && n >= 4) {
        message[2] = lastWord[0];
        message[3] = lastWord[1];
        if (lastCode == kUploadSegment) {
            const uint16_t number = (uint16_t)(lastWord[0] | lastWord[1] << 8);
            message[1] = number >= lastUpload ? kLastSegment : 0;
        }
    }
    raw[2] = (uint8_t)n;
    raw[3] = (uint8_t)(n >> 8);
    return 0;
}

uint16_t travex_send(uint32_t link, void* record) {
    (void)link;
    return note(record);
}

uint16_t travex_receive(uint32_t link, void* record) {
    (void)link;
    return answer(record);
}

uint16_t travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link;
    (void)timeout;
    return answer(record);
}

uint16_t travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link;
    (void)timeout;
    return note(record);
}

uint16_t travex_send_long(uint32_t link, void* record) {
    (void)link;
    return note(record);
}
