/*
 * The fuzz targets' transport, built as libtravex.so (travex.dll on Windows).
 * Its answers come from the fuzz input, drawn when the library asks for them,
 * so a target never needs to know how many exchanges an export makes. The
 * target draws its own choices (export, arguments, local file bytes) from the
 * same input.
 *
 * Send: one byte; 0xF8 and above make the send fail with the next two bytes as
 * its code. Failure codes are above 255 (a smaller one gets 0xEE as its high
 * byte): below, a code reads as a controller's status byte.
 * Receive: one header byte h, then what its kind (h >> 5) needs:
 *   0-2  a well-formed answer with status 0: a download segment's number
 *        echoed; an upload segment delivered as the last one with a data count
 *        byte (modulo 123) and that many data bytes.
 *   3    the same with a status byte drawn from the input.
 *   4    an upload segment with more to come (status 0) and data as above;
 *        to any other request, a raw reply as kind 5.
 *   5    a raw reply: a count byte, then that many bytes.
 *   6    a raw reply with a forced length word (two bytes), after h & 3 busy answers.
 *   7    a failure: the next two bytes are the code, as for a send.
 * Once the input is used up, every send succeeds and every receive gets the
 * well-formed answer with status 0, so that every transfer comes to its end.
 */
#ifndef FUZZ_LINK_H
#define FUZZ_LINK_H

#include <stddef.h>
#include <stdint.h>

/* The transport's five operations, as travex_contract.h declares them. */
#include "travex_contract.h"

#if defined(_WIN32)
#define FUZZ_LINK_API
#else
#define FUZZ_LINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FUZZ_LINK_MAX_MESSAGE 1024

/* One transport call, as the traffic log keeps it. */
typedef struct FuzzEvent {
    uint16_t operation;  /* 6, 7, 15, 16 or 17, as the ordinals */
    uint16_t result;     /* what the call returned (receives: the final one, busy answers are not logged) */
    uint16_t capacity;   /* receives: the capacity word seen */
    uint16_t length;     /* sends: the length word; receives: the length word written */
    uint16_t stored;     /* the bytes kept in the log: sent, or stored by the receive */
    uint32_t link;
    uint32_t timeout;
    uint32_t offset;     /* where the bytes begin in the log's byte area */
} FuzzEvent;

/* Starts an input: forgets the log and the injected codes. */
FUZZ_LINK_API void fuzz_link_begin(const uint8_t* data, size_t size);
/* From now on, answer as after the end of the input. */
FUZZ_LINK_API void fuzz_link_exhaust(void);
/* Bytes of the input not yet drawn. */
FUZZ_LINK_API size_t fuzz_link_left(void);
/* Draws n bytes for the target; zeros once the input is used up. */
FUZZ_LINK_API void fuzz_link_take(uint8_t* out, size_t n);

/* The traffic log since fuzz_link_begin. events() is 0 when the log overflowed. */
FUZZ_LINK_API uint32_t fuzz_link_events(void);
FUZZ_LINK_API int fuzz_link_overflowed(void);
FUZZ_LINK_API const FuzzEvent* fuzz_link_event(uint32_t index);
FUZZ_LINK_API const uint8_t* fuzz_link_bytes(const FuzzEvent* event);

/* 1 when code was returned by a failed send or receive since fuzz_link_begin
 * or the last fuzz_link_forget_codes. */
FUZZ_LINK_API int fuzz_link_injected(uint16_t code);
FUZZ_LINK_API void fuzz_link_forget_codes(void);

#ifdef __cplusplus
}
#endif

#endif
