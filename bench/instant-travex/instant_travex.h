/*
 * A transport for benchmarks: it answers every receive at once, from a reply
 * template kept per request code, and allocates nothing. It copies no request:
 * a send notes the request's code and bytes 2-3, and a receive stores the
 * template (at most capacity - 2 bytes) with these changes:
 *   - download segment (3B): bytes 2-3 echo the segment number sent;
 *   - upload segment (3E): bytes 2-3 echo the number asked for, and byte 1 is
 *     15 (the last segment) once that number reaches the last one set by
 *     instant_upload_last, 0 before it.
 * Without a template of its own a request gets its code and two zeros, a
 * download segment its code, 0 and the echo, an upload segment a full one of
 * 122 data bytes.
 */
#ifndef INSTANT_TRAVEX_H
#define INSTANT_TRAVEX_H

#include <stdint.h>

/* The transport's five operations, as travex_contract.h declares them. */
#include "travex_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INSTANT_MAX_REPLY 128

/* Every template back to its default; the last upload segment is 1. */
void instant_reset(void);

/* The reply to requests with this code (at most INSTANT_MAX_REPLY bytes). */
void instant_template(uint8_t code, const uint8_t* bytes, uint16_t length);

/* The upload segment number that is answered as the last one. */
void instant_upload_last(uint16_t number);

/* Sends since the last reset, every operation counted. */
uint32_t instant_sends(void);

#ifdef __cplusplus
}
#endif

#endif
