/*
 * Scriptable stand-in for the transport library, for tests. It records every
 * call and answers from a script; a receive stores at most capacity - 2 reply
 * bytes, as the real transport does.
 *
 * Every link has an exchange of its own: the request it sent last and the
 * answer being polled. Answers to receives come, in this order of precedence,
 * from a one-shot rule matching the link's last request, from the reply queue,
 * or from the automatic controller: a download segment (3B) is accepted with
 * its number echoed, an upload segment (3E) is delivered as the last one with
 * no data (or from the content fake_upload_content stores), and every other
 * request gets a three-byte reply: its code and two zeros. Rules and queues
 * belong to one link, or to every link (the default); a link's own come first.
 *
 * Every function may be called from any thread: one lock guards the state.
 */
#ifndef FAKE_TRAVEX_H
#define FAKE_TRAVEX_H

#include <stdint.h>

/* The transport's five operations, as travex_contract.h declares them. */
#include "travex_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

enum FakeOperation {
    FAKE_SEND = TRAVEX_SEND,
    FAKE_RECEIVE = TRAVEX_RECEIVE,
    FAKE_RECEIVE_TIMEOUT = TRAVEX_RECEIVE_TIMEOUT,
    FAKE_SEND_TIMEOUT = TRAVEX_SEND_TIMEOUT,
    FAKE_SEND_LONG = TRAVEX_SEND_LONG
};

#define FAKE_MAX_MESSAGE 1024

/* Ways to spoil one exchange (fake_fault). */
enum FakeFault {
    FAKE_FAULT_SEND = 1,     /* the send returns code */
    FAKE_FAULT_RECEIVE = 2,  /* the receive returns code */
    FAKE_FAULT_NEGATIVE = 3, /* the reply is 0xFD, code, code */
    FAKE_FAULT_TRUNCATE = 4, /* the reply is cut to code bytes */
    FAKE_FAULT_COUNT = 5,    /* code is added to the reply's word at bytes 4-5 (an upload's byte count) */
    FAKE_FAULT_ECHO = 6      /* code is added to the reply's word at bytes 2-3 (a segment number) */
};

/* fake_script_link: scripting for every link. */
#define FAKE_EVERY_LINK 0xFFFFFFFFu

typedef struct FakeCall {
    uint16_t operation;  /* a FakeOperation */
    uint16_t result;     /* what the call returned */
    uint32_t link;
    uint32_t timeout;    /* time-out operations only */
    uint16_t capacity;   /* receives: the capacity word seen */
    uint16_t length;     /* sends: the length word; receives: the length word written */
    uint8_t bytes[FAKE_MAX_MESSAGE]; /* sends: the request bytes; receives: the bytes stored */
} FakeCall;

/* Forgets calls, queues, rules, links and faults; the automatic controller is on. */
void fake_reset(void);

/* The scripting calls that follow (queue_send, queue_reply, rule) apply to this
 * link alone, or to every link with FAKE_EVERY_LINK (so after a reset). */
void fake_script_link(uint32_t link);

/* The next send returns result (queued; sends return 0 once the queue is empty). */
void fake_queue_send(uint16_t result);

/* The next receive answers 6 busy times, then result; with result 0 it stores
 * the reply bytes (at most capacity - 2) and their count as the length word. */
void fake_queue_reply(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length);

/* As fake_queue_reply, but writes lengthWord as the length word whatever it stored. */
void fake_queue_reply_length(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length,
                             uint16_t lengthWord);

/* One-shot rule: the reply to the next request whose code is code (and, when
 * word is not 0xFFFFFFFF, whose bytes 2-3 hold word) is this one. */
void fake_rule(uint8_t code, uint32_t word, uint16_t result, const uint8_t* bytes, uint16_t length);

/* While answering busy, write value into the record's capacity word (0: leave
 * it alone), so that a test can see whether the caller writes it again. */
void fake_busy_capacity_probe(uint16_t value);

/* Turns the automatic controller on or off; off, an unscripted receive fails with 0xEEEE. */
void fake_auto(int on);

/* Turns the call record on or off (on after a reset); benchmarks turn it off. */
void fake_record(int on);

/* The automatic controller delivers these bytes in upload segments of 122,
 * segment 1 first, the one that reaches the end with status 15 (an empty
 * content: one empty segment); a segment beyond them is refused with 9. */
void fake_upload_content(const uint8_t* bytes, uint32_t length);

/* Spoils exchange number exchange (counting every send since the reset from 0,
 * on any link) in the way kind says; the answer it spoils is the one the link
 * would otherwise have given. */
void fake_fault(uint32_t exchange, uint16_t kind, uint16_t code);
/* The sends made since the reset, failed ones included. */
uint32_t fake_exchange_count(void);

/* While held, every receive on the link answers busy (6), unrecorded. */
void fake_hold(uint32_t link, int on);
/* The receives made on a link since the reset, busy ones included. */
uint32_t fake_polls(uint32_t link);
/* Links whose last request went out and whose reply has not been collected. */
uint32_t fake_unanswered(void);

uint32_t fake_call_count(void);
/* Copies call index into out; returns 0 when there is no such call. */
int fake_get_call(uint32_t index, FakeCall* out);

#ifdef __cplusplus
}
#endif

#endif
