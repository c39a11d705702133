/*
 * zel2: host-side library for a numerical controller with an integrated PLC.
 *
 * Every export takes the LinkHandle first, runs its exchange over the travex
 * transport on the caller's thread and returns a StatusCode; IncUINT16 and
 * ZelStatusText take no link and send nothing.
 * Multi-byte fields of the records below are little-endian.
 *
 * The comment above each export gives its arguments, the buffer sizes the
 * host must provide, its results and phase marks, and the transport
 * operations it uses, by their ordinal in travex.dll: send (6), receive (7),
 * receive with time-out (15), send with time-out (16), long send (17); in
 * libtravex.so travex_send, travex_receive, travex_receive_timeout,
 * travex_send_timeout and travex_send_long. A receive is repeated, with a
 * zero-length sleep between, while the transport answers ZEL_BUSY.
 * "A transport failure code" is that operation's own code, handed on
 * unchanged; a failed send ends the call before any receive. An argument
 * beyond its message room, or a null address the call needs, gives
 * ZEL_ERR_ARGUMENT with nothing sent and nothing written. docs/reference.md
 * has one section per export.
 */
#ifndef ZEL2_H
#define ZEL2_H

#include <stdint.h>

/* The library's version. The build takes its version from these lines; the
 * shared library's name on Linux carries the major one (libzel2.so.0). */
#define ZEL2_VERSION_MAJOR 0
#define ZEL2_VERSION_MINOR 1
#define ZEL2_VERSION_PATCH 0

#if defined(_WIN32)
#define ZEL_CALL __stdcall
#define ZEL_API
#else
#define ZEL_CALL
#define ZEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t LinkHandle;
typedef uint32_t TimeOutValue;
typedef uint16_t StatusCode;
typedef uint16_t ExchangeStep;
typedef uint16_t TransferMode;
typedef uint8_t PhaseMark;

/* Room of the message area of a host-supplied record: the longest reply. */
#define ZEL_REPLY_ROOM 128

/* The record that crosses the transport interface. */
typedef struct MessageRecord {
    uint16_t capacity; /* bytes the record takes behind this word: 2 + longest reply */
    uint16_t length;   /* message bytes that follow */
    uint8_t message[ZEL_REPLY_ROOM];
} MessageRecord;

/* Filled by OpenDirectory and Directory: exactly 128 bytes. */
typedef struct DirectoryRecord {
    uint16_t capacity;    /* the reply record's capacity word (125) */
    uint16_t length;      /* reply bytes received */
    uint8_t code;         /* reply byte 0 */
    uint8_t byte1;        /* reply byte 1 */
    uint8_t status;       /* reply byte 2 */
    uint8_t reserved;     /* never written by the library */
    uint8_t entries[120]; /* up to 15 entries of 8 bytes */
} DirectoryRecord;

/* Status codes. 1 to 255 are also the controller's own status bytes. */
#define ZEL_OK 0
#define ZEL_ERR_COUNT 4
#define ZEL_BUSY 6
#define ZEL_REPEAT_SEGMENT 7
#define ZEL_LAST_SEGMENT 15
#define ZEL_ERR_SEGMENT 25
#define ZEL_MORE 200
#define ZEL_ERR_NEGATIVE 253
#define ZEL_SCRIPT_END 300
#define ZEL_ERR_TOO_MANY_SEGMENTS 65530
#define ZEL_ERR_REPLY 65531
#define ZEL_ERR_NO_TRANSFER 65532
#define ZEL_ERR_ARGUMENT 65533
#define ZEL_ERR_LOCAL_FILE 65534

/* Phase marks: ORed into the high byte of a failing transfer step's code. */
#define PHASE_HEADER_BLOCK 0x05
#define PHASE_OPEN_DOWNLOAD 0x3A
#define PHASE_SEGMENT 0x3B
#define PHASE_CLOSE_DOWNLOAD 0x3C
#define PHASE_OPEN_UPLOAD 0x3D
#define PHASE_UPLOAD_SEGMENT 0x3E

/* ExchangeStep values; any other value acts as ZEL_STEP_BOTH. */
#define ZEL_STEP_BOTH 0
#define ZEL_STEP_REQUEST 1
#define ZEL_STEP_REPLY 2

/* TransferMode values. */
#define ZEL_MODE_FIRST 0
#define ZEL_MODE_CONTINUE 1
#define ZEL_MODE_ABORT 2
#define ZEL_MODE_OPEN 3
#define ZEL_MODE_CLOSE 4

/* ---- Object access ---------------------------------------------------- */

/* ReadObjectReq: Sends a read request for count objects of type from object first on: the first half of a read;
 * ReadObjectResp takes the reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type (request byte 2)
 *   first: number of the first object
 *   count: number of objects
 * Returns the send's result: 0, or a transport failure code. Nothing is checked: the reply half limits the
 *   size.
 * Transport: send (6). */
ZEL_API StatusCode ZEL_CALL ReadObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count);

/* ReadObjectSpecReq: Sends a read request with an extra addressing byte (for ladder variables, the letter): the
 * first half of a read; ReadObjectResp takes the reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   extra: the extra addressing byte (request byte 3)
 *   first: number of the first object
 *   count: number of objects
 * Returns the send's result: 0, or a transport failure code.
 * Transport: send (6). */
ZEL_API StatusCode ZEL_CALL ReadObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                              uint16_t count);

/* ReadObjectResp: Receives the reply to ReadObjectReq or ReadObjectSpecReq and copies bytes data bytes to
 * destination.
 *   link: the link, handed to the transport unchanged
 *   destination: bytes bytes; may be null when bytes is 0
 *   bytes: data bytes the host expects: at most 126 (the reply's capacity word is bytes + 4)
 * Returns 0; 253 (ZEL_ERR_NEGATIVE) for a negative reply (reply code 0xFD), destination untouched;
 *   ZEL_ERR_ARGUMENT for bytes above 126 or a null destination, nothing received; a transport failure code.
 * Transport: receive (7). */
ZEL_API StatusCode ZEL_CALL ReadObjectResp(LinkHandle link, uint8_t* destination, uint16_t bytes);

/* WriteObjectReq: Sends a write request: bytes data bytes as count objects of type from object first on;
 * WriteObjectResp takes the reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   data: bytes bytes; may be null when bytes is 0
 *   bytes: data bytes: at most 122
 * Returns the send's result: 0, or a transport failure code; ZEL_ERR_ARGUMENT for bytes above 122 or a null
 *   data, nothing sent.
 * Transport: send (6). */
ZEL_API StatusCode ZEL_CALL WriteObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                           const uint8_t* data, uint16_t bytes);

/* WriteObjectSpecReq: Sends a write request with an extra addressing byte (for ladder variables, the letter);
 * WriteObjectResp takes the reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   extra: the extra addressing byte
 *   first: number of the first object
 *   count: number of objects
 *   data: bytes bytes; may be null when bytes is 0
 *   bytes: data bytes: at most 128
 * Returns the send's result: 0, or a transport failure code; ZEL_ERR_ARGUMENT for bytes above 128 or a null
 *   data, nothing sent.
 * Transport: send (6). */
ZEL_API StatusCode ZEL_CALL WriteObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                               uint16_t count, const uint8_t* data, uint16_t bytes);

/* WriteObjectResp: Receives the reply to WriteObjectReq or WriteObjectSpecReq into the host's record.
 *   link: the link, handed to the transport unchanged
 *   record: a MessageRecord with room for at least 2 message bytes (8 bytes in all); the library writes its
 *     capacity word (4), the transport its length word and the reply bytes
 * Returns 0; 253 (ZEL_ERR_NEGATIVE) for a negative reply; ZEL_ERR_ARGUMENT for a null record; a transport
 *   failure code.
 * Transport: receive (7). */
ZEL_API StatusCode ZEL_CALL WriteObjectResp(LinkHandle link, MessageRecord* record);

/* ReadVarH: Reads count H variables of 4 bytes each (object type 0x93) in one exchange, or in its two halves by
 * step.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 4 bytes (at most 16); not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_COUNT (4) for count above 4, nothing sent; ZEL_ERR_ARGUMENT for a null destination,
 *   nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport failure code.
 *   Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadVarH(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                     ExchangeStep step);

/* ReadTool: Reads count tool data records of 28 bytes each (object type 0x92) in one exchange, or in its two
 * halves by step.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 28 bytes (at most 112); not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_COUNT (4) for count above 4, nothing sent; ZEL_ERR_ARGUMENT for a null destination,
 *   nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport failure code.
 *   Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadTool(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                     ExchangeStep step);

/* InterpoState: Reads count interpolation state records of 16 bytes each (object type 0x94) in one exchange, or
 * in its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 16 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 7) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL InterpoState(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                         ExchangeStep step);

/* ReadObjectGr36: Reads count objects of 36 bytes of the host's type (type as given) in one exchange, or in its
 * two halves by step.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 36 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 3) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                           uint8_t* destination, ExchangeStep step);

/* ReadObjectVarious4: Reads count objects of 4 bytes of the host's type (type as given) in one exchange, or in
 * its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 4 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 31) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                               uint8_t* destination, ExchangeStep step);

/* ReadObjectAxis4: Reads count axis objects of 4 bytes of the host's type; the same function as
 * ReadObjectVarious4 under a second name (type as given) in one exchange, or in its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 4 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 31) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                            uint8_t* destination, ExchangeStep step);

/* ReadObjectVarious2: Reads one object of 2 bytes of the host's type, object 0 (type as given) in one exchange,
 * or in its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   destination: 2 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (never) or destination is null,
 *   nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport failure code.
 *   Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadObjectVarious2(LinkHandle link, uint8_t type, uint8_t* destination,
                                               ExchangeStep step);

/* ReadEndBlocDim: Reads count end-of-block dimension records of 44 bytes each (object type 0x9D) in one
 * exchange, or in its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 44 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 2) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadEndBlocDim(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                           ExchangeStep step);

/* ReadProgStatus: Reads count program status records of 22 bytes each (object type 0x99) in one exchange, or in
 * its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   destination: count * 22 bytes; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 5) or destination
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply, destination untouched; a transport
 *   failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadProgStatus(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                           ExchangeStep step);

/* ReadLadderVar: Reads count PLC ladder variables of one kind (the kind's high byte is the object type, its low
 * byte the letter, sent as the extra addressing byte) in one exchange, or in its two halves by step.
 *   link: the link, handed to the transport unchanged
 *   kind: type in the high byte, letter in the low byte
 *   first: number of the first variable
 *   count: number of variables
 *   destination: count * the letter's size: 'A' words of 2 bytes, 'B' double words of 4, any other letter 1
 *     byte; not used by step 1, may then be null
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH; a step 2 call takes the count (and kind) of the request it
 *     answers, as they set the bytes copied
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the reply's 126 bytes (count above 63 for 'A', 31 for
 *   'B', 126 for the others) or destination is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply,
 *   destination untouched; a transport failure code. Step 1 returns the send's result.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone. */
ZEL_API StatusCode ZEL_CALL ReadLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                          uint8_t* destination, ExchangeStep step);

/* WriteVarH: Writes count H variables of 4 bytes each (object type 0x93): the request, then its reply.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   data: count * 4 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_COUNT (4) for count above 4, nothing sent; ZEL_ERR_ARGUMENT for a null data, nothing sent;
 *   253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteVarH(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data);

/* WriteTool: Writes count tool data records of 28 bytes each (object type 0x92): the request, then its reply.
 *   link: the link, handed to the transport unchanged
 *   first: number of the first object
 *   count: number of objects
 *   data: count * 28 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_COUNT (4) for count above 4, nothing sent; ZEL_ERR_ARGUMENT for a null data, nothing sent;
 *   253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteTool(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data);

/* WriteObjectGr36: Writes count objects of 36 bytes of the host's type (type as given): the request, then its
 * reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   data: count * 36 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the request's room (122 bytes: count above 3) or data
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                            const uint8_t* data);

/* WriteObjectVarious4: Writes count objects of 4 bytes of the host's type (type as given): the request, then
 * its reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   data: count * 4 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the request's room (122 bytes: count above 30) or data
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                                const uint8_t* data);

/* WriteObjectAxis4: Writes count axis objects of 4 bytes of the host's type; the same function as
 * WriteObjectVarious4 under a second name (type as given): the request, then its reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   first: number of the first object
 *   count: number of objects
 *   data: count * 4 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the request's room (122 bytes: count above 30) or data
 *   is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                             const uint8_t* data);

/* WriteObjectVarious2: Writes one object of 2 bytes of the host's type, object 0 (type as given): the request,
 * then its reply.
 *   link: the link, handed to the transport unchanged
 *   type: the object type
 *   data: 2 bytes; may be null when that is 0
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the request's room (never) or data is null, nothing
 *   sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteObjectVarious2(LinkHandle link, uint8_t type, const uint8_t* data);

/* WriteLadderVar: Writes count PLC ladder variables of one kind (the kind's high byte is the object type, its
 * low byte the letter, sent as the extra addressing byte): the request, then its reply.
 *   link: the link, handed to the transport unchanged
 *   kind: type in the high byte, letter in the low byte
 *   first: number of the first variable
 *   count: number of variables
 *   data: count * the letter's size: 'A' 2 bytes, 'B' 4, any other letter 1; may be null when that is 0
 * Returns 0; ZEL_ERR_ARGUMENT when the data would exceed the request's room (128 bytes: count above 64 for 'A',
 *   32 for 'B', 128 for the others) or data is null, nothing sent; 253 (ZEL_ERR_NEGATIVE) for a negative reply;
 *   a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                           const uint8_t* data);

/* ReadLadderList: Reads a list of ladder objects in one service request (F5 06 53), or in its two halves by
 * step.
 *   link: the link, handed to the transport unchanged
 *   count: number of items: at most 20
 *   items: count items of 4 bytes; each item's first 16-bit value goes out most significant byte first, the
 *     other two bytes as they are; not used by step 2, may be null when count is 0
 *   destination: 125 bytes, the most a reply carries; not used by step 1
 *   step: ZEL_STEP_BOTH (send, then receive), ZEL_STEP_REQUEST (send only) or ZEL_STEP_REPLY (receive only);
 *     any other value acts as ZEL_STEP_BOTH
 * Returns 0 with the reply's data (from reply byte 3, as many bytes as the reply brought) in destination; the
 *   controller's status (reply byte 2) when it is not 0, destination untouched; reply byte 0 for a reply
 *   shorter than 3 bytes; ZEL_ERR_REPLY for a reply with more data than 125 bytes, destination untouched;
 *   ZEL_ERR_ARGUMENT for count above 20 or a null address the step needs, nothing sent; a transport failure
 *   code.
 * Transport: send (6), then receive (7); step 1 the send alone, step 2 the receive alone (capacity 130). */
ZEL_API StatusCode ZEL_CALL ReadLadderList(LinkHandle link, uint16_t count, const uint8_t* items,
                                           uint8_t* destination, ExchangeStep step);

/* ---- Controller services ---------------------------------------------- */

/* OpenDirectory: Opens a directory listing (F5 00 48) and delivers its first batch of up to 15 entries.
 *   link: the link, handed to the transport unchanged
 *   record: a DirectoryRecord (128 bytes): the reply's capacity word (125), length word, reply bytes 0 to 2 and
 *     the entries area; byte 7 (reserved) is never written
 *   parameter: the open parameter, sent unchanged in request bytes 3 to 6; what it selects is the controller's
 *   count: gets the number of whole 8-byte entries the reply carries (0 to 15)
 * Returns the controller's status (reply byte 2): 0, or its code; ZEL_ERR_ARGUMENT for a null record or count,
 *   nothing sent; a transport failure code, record and count untouched.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL OpenDirectory(LinkHandle link, DirectoryRecord* record, uint32_t parameter,
                                          uint16_t* count);

/* Directory: Delivers the next batch of up to 15 entries of the listing that OpenDirectory opened (F5 00 49).
 *   link: the link, handed to the transport unchanged
 *   record: a DirectoryRecord, filled as by OpenDirectory
 *   count: gets the number of whole entries in the batch (0 to 15)
 * Returns the controller's status (reply byte 2): 0, or its code; ZEL_ERR_ARGUMENT for a null record or count,
 *   nothing sent; a transport failure code, record and count untouched.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL Directory(LinkHandle link, DirectoryRecord* record, uint16_t* count);

/* CloseDirectory: Closes the directory listing (F5 00 4A).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL CloseDirectory(LinkHandle link);

/* ReadIden: Reads the controller's identification (0F 06 00) into the host's record.
 *   link: the link, handed to the transport unchanged
 *   record: a MessageRecord with room for 24 reply bytes (28 bytes in all); the library writes its capacity
 *     word (26), the transport its length word and the reply
 * Returns the receive's result: 0, or a transport failure code; ZEL_ERR_ARGUMENT for a null record, nothing
 *   sent.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL ReadIden(LinkHandle link, MessageRecord* record);

/* InitPLC: Initialises the PLC (F5 00 4D parameter).
 *   link: the link, handed to the transport unchanged
 *   parameter: the init parameter, sent unchanged in request byte 3
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL InitPLC(LinkHandle link, uint8_t parameter);

/* StopPLC: Stops the PLC (F5 00 4C 00).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL StopPLC(LinkHandle link);

/* StartPLC: Starts the PLC (F5 00 4F 00).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL StartPLC(LinkHandle link);

/* InitNC: Initialises the NC (33 00).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 1); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL InitNC(LinkHandle link);

/* StopNC: Stops the NC (25 00).
 *   link: the link, handed to the transport unchanged
 * Returns 0; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL StopNC(LinkHandle link);

/* StartNC: Starts the NC (24 00).
 *   link: the link, handed to the transport unchanged
 * Returns 0; 253 (ZEL_ERR_NEGATIVE) for a negative reply; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL StartNC(LinkHandle link);

/* Restitution: Runs the controller's restitution service (F5 00 63 00).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL Restitution(LinkHandle link);

/* ZelDeleteFile: Deletes the numbered part program on the controller (F5 00 46 program).
 *   link: the link, handed to the transport unchanged
 *   program: the program number, sent as 32 bits
 * Returns the controller's status (reply byte 2); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL ZelDeleteFile(LinkHandle link, uint32_t program);

/* DeleteGenFile: Deletes a file named by its designation (F5 00 46, identifier and name).
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (its low 8 bits are sent)
 *   middle: the identifier's second byte (low 8 bits)
 *   low: the identifier's low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 118 characters; null for none
 * Returns the controller's status (reply byte 2); ZEL_ERR_ARGUMENT for a longer name, nothing sent; a transport
 *   failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DeleteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                          const char* name);

/* ReadMemoryFree: Reads the controller's free memory (F5 00 47 parameter).
 *   link: the link, handed to the transport unchanged
 *   freeMemory: gets reply bytes 3 to 6, a 32-bit little-endian value, whenever the exchange completed
 *   parameter: sent unchanged in request byte 3; what it selects is the controller's
 * Returns the controller's status (reply byte 2); ZEL_ERR_ARGUMENT for a null freeMemory, nothing sent; a
 *   transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL ReadMemoryFree(LinkHandle link, uint32_t* freeMemory, uint8_t parameter);

/* MemoryReserve: Reserves controller memory (F5 52, first, second).
 *   link: the link, handed to the transport unchanged
 *   first: sent as 32 bits in request bytes 2 to 5
 *   second: sent in bytes 6 to 9
 * Returns the controller's status (reply byte 2), unchanged; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL MemoryReserve(LinkHandle link, uint32_t first, uint32_t second);

/* WriteBloc: Writes one block of a part program (F5 51).
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   address1: the block address's first word
 *   address2: its second word
 *   text: the block text, zero-terminated, at most 118 characters
 * Returns the receive's result: 0 or a transport failure code (the reply's status is not looked at);
 *   ZEL_ERR_ARGUMENT for a null or longer text, nothing sent.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                                      const char* text);

/* ReadBloc: Reads one block of a part program (F5 50) as a zero-terminated text.
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   address1: the block address's first word
 *   address2: its second word
 *   buffer: at least 121 bytes: up to 120 text bytes and the zero
 * Returns 0 with the text in buffer (empty for a reply too short to hold a text length); ZEL_ERR_REPLY for a
 *   text length beyond 120 or the bytes received, buffer untouched; ZEL_ERR_ARGUMENT for a null buffer, nothing
 *   sent; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL ReadBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                                     char* buffer);

/* ---- Transfer sequences ------------------------------------------------ */

/* OpenDownLoadSequence: Opens a download of a numbered part program (3A 00).
 *   link: the link, handed to the transport unchanged
 *   program: the program number; the file identifier is program with 0x12 ORed into its top byte, 0x0C when
 *     second is not 0
 *   second: the second open value, sent unchanged
 * Returns the controller's status (reply byte 1); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL OpenDownLoadSequence(LinkHandle link, uint32_t program, uint32_t second);

/* OpenWriteGenFile: Opens a download of a file named by its designation (3A, 128 bytes).
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (its low 8 bits are sent)
 *   middle: the identifier's second byte (low 8 bits)
 *   low: the identifier's low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 * Returns the controller's status (reply byte 1); ZEL_ERR_ARGUMENT for a longer name, nothing sent; a transport
 *   failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL OpenWriteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                             const char* name);

/* WriteDownLoadSegment: Sends one download segment (3B 00, number, byte count, data).
 *   link: the link, handed to the transport unchanged
 *   segment: the segment number, from 1
 *   bytes: data bytes: at most 122
 *   data: bytes bytes; may be null when bytes is 0
 * Returns the controller's status (reply byte 1): 0, or 7 (ZEL_REPEAT_SEGMENT) when it asks for the same
 *   segment again, or its code; ZEL_ERR_SEGMENT (25) when the reply echoes another segment number;
 *   ZEL_ERR_ARGUMENT for bytes above 122 or a null data, nothing sent; a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteDownLoadSegment(LinkHandle link, uint16_t segment, uint16_t bytes,
                                                 const uint8_t* data);

/* WriteDownLoadSegmentLong: Sends one long download segment, up to 978 bytes.
 *   link: the link, handed to the transport unchanged
 *   segment: the segment number, from 1
 *   bytes: data bytes: at most 978
 *   data: bytes bytes; may be null when bytes is 0
 * Returns the controller's status (reply byte 1): 0, or 7 (ZEL_REPEAT_SEGMENT) when it asks for the same
 *   segment again, or its code; ZEL_ERR_SEGMENT (25) when the reply echoes another segment number;
 *   ZEL_ERR_ARGUMENT for bytes above 978 or a null data, nothing sent; a transport failure code.
 * Transport: long send (17), then receive (7). */
ZEL_API StatusCode ZEL_CALL WriteDownLoadSegmentLong(LinkHandle link, uint16_t segment, uint16_t bytes,
                                                     const uint8_t* data);

/* CloseDownLoadSequence: Closes the download sequence (3C 00); the controller commits the file.
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 1); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL CloseDownLoadSequence(LinkHandle link);

/* CloseDownLoadSequenceTimeOut: Closes the download sequence as CloseDownLoadSequence, with a time-out.
 *   link: the link, handed to the transport unchanged
 *   timeout: handed to both transport operations
 * Returns the controller's status (reply byte 1); a transport failure code (the transport's own for a
 *   time-out).
 * Transport: send with time-out (16), then receive with time-out (15). */
ZEL_API StatusCode ZEL_CALL CloseDownLoadSequenceTimeOut(LinkHandle link, TimeOutValue timeout);

/* OpenUpLoadSequence: Opens an upload of a numbered part program (3D 00).
 *   link: the link, handed to the transport unchanged
 *   program: the program number; the file identifier is program with 0x12 ORed into its top byte
 * Returns the controller's status (reply byte 1); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL OpenUpLoadSequence(LinkHandle link, uint32_t program);

/* OpenReadGenFile: Opens an upload of a file named by its designation (3D, 128 bytes).
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (its low 8 bits are sent)
 *   middle: the identifier's second byte (low 8 bits)
 *   low: the identifier's low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 * Returns the controller's status (reply byte 1); ZEL_ERR_ARGUMENT for a longer name, nothing sent; a transport
 *   failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL OpenReadGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                            const char* name);

/* OpenReadGenFileTimeOut: Opens an upload as OpenReadGenFile, with a time-out.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (its low 8 bits are sent)
 *   middle: the identifier's second byte (low 8 bits)
 *   low: the identifier's low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   timeout: handed to both transport operations
 * Returns the controller's status (reply byte 1); ZEL_ERR_ARGUMENT for a longer name, nothing sent; a transport
 *   failure code.
 * Transport: send with time-out (16), then receive with time-out (15). */
ZEL_API StatusCode ZEL_CALL OpenReadGenFileTimeOut(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                                   const char* name, TimeOutValue timeout);

/* ReadUpLoadSegReq: Asks for one upload segment (3E 00 number): the first half of ReadUpLoadSegment.
 *   link: the link, handed to the transport unchanged
 *   segment: address of the number of the segment asked for, from 1
 * Returns the send's result: 0 or a transport failure code; ZEL_ERR_ARGUMENT for a null segment, nothing sent.
 * Transport: send (6). */
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegReq(LinkHandle link, const uint16_t* segment);

/* ReadUpLoadSegResp: Receives the upload segment that ReadUpLoadSegReq asked for.
 *   link: the link, handed to the transport unchanged
 *   segment: gets the segment number the reply names
 *   bytes: gets its data byte count
 *   data: a 122-byte area: cleared, then the segment's data
 * Returns the controller's status (reply byte 1): 0 when more segments follow, 15 (ZEL_LAST_SEGMENT) for the
 *   file's last, or its code; ZEL_ERR_REPLY for a byte count above 122 or beyond the bytes received, or for
 *   a reply of status 0 or 15 shorter than 6 bytes (too short for its number and count; a 0- or 1-byte reply
 *   reads as status 0), the outputs untouched; ZEL_ERR_ARGUMENT for a null address, nothing received; a transport
 *   failure code.
 * Transport: receive (7). */
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegResp(LinkHandle link, uint16_t* segment, uint16_t* bytes, uint8_t* data);

/* ReadUpLoadSegment: Asks for one upload segment and receives it: both halves in one call.
 *   link: the link, handed to the transport unchanged
 *   segment: in: the number asked for, from 1; out: the number the reply names
 *   bytes: gets the data byte count
 *   data: a 122-byte area: cleared, then the segment's data
 * Returns the controller's status (reply byte 1): 0 when more segments follow, 15 (ZEL_LAST_SEGMENT) for the
 *   file's last, or its code; ZEL_ERR_REPLY for a byte count above 122 or beyond the bytes received, or for
 *   a reply of status 0 or 15 shorter than 6 bytes (too short for its number and count; a 0- or 1-byte reply
 *   reads as status 0), the outputs untouched; ZEL_ERR_ARGUMENT for a null address, nothing sent; a transport
 *   failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegment(LinkHandle link, uint16_t* segment, uint16_t* bytes, uint8_t* data);

/* CloseUpLoadSequence: Closes the upload sequence (3F 00).
 *   link: the link, handed to the transport unchanged
 * Returns the controller's status (reply byte 1); a transport failure code.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL CloseUpLoadSequence(LinkHandle link);

/* IncUINT16: Adds 1 to a 16-bit value, 65535 becoming 0: the next segment number for a host without unsigned
 * 16-bit arithmetic.
 *   value: address of the value; null is left alone
 * Returns value, the address given (not a StatusCode).
 * Transport: none. */
ZEL_API uint16_t* ZEL_CALL IncUINT16(uint16_t* value);

/* ---- File transfers ----------------------------------------------------- */

/* DownLoadFile: Downloads a local file as the numbered part program, in segments of 122 bytes, in one call.
 *   link: the link, handed to the transport unchanged
 *   program: the program number, as OpenDownLoadSequence takes it
 *   path: the local file, opened for reading
 * Returns 0 when the whole file moved; ZEL_ERR_LOCAL_FILE when the local file cannot be opened or read; a
 *   failing step's code with its phase mark: 0x3A open (PHASE_OPEN_DOWNLOAD), 0x3B segment (PHASE_SEGMENT;
 *   0x3B07 for a segment asked for again, 65530 beyond 65,535 segments), 0x3C close (PHASE_CLOSE_DOWNLOAD).
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadFile(LinkHandle link, uint32_t program, const char* path);

/* DownLoadGenFile: Downloads a local file as a file named by its designation, in one call.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, opened for reading
 * Returns 0 when the whole file moved; ZEL_ERR_LOCAL_FILE when the local file cannot be opened or read; a
 *   failing step's code with its phase mark: 0x3A open (PHASE_OPEN_DOWNLOAD), 0x3B segment (PHASE_SEGMENT;
 *   0x3B07 for a segment asked for again, 65530 beyond 65,535 segments), 0x3C close (PHASE_CLOSE_DOWNLOAD).
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                            const char* name, const char* path);

/* UpLoadFile: Uploads the numbered part program into a local file, in one call.
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   path: the local file, created or emptied
 * Returns 0 when the whole file moved; ZEL_ERR_LOCAL_FILE when the local file cannot be created, written or
 *   closed; a failing step's code with its phase mark: 0x3D open (PHASE_OPEN_UPLOAD), 0x3E segment
 *   (PHASE_UPLOAD_SEGMENT; ZEL_ERR_REPLY, 65531 with or without the mark, for a reply that names another
 *   segment or is too short; 65530 beyond 65,535 segments).
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL UpLoadFile(LinkHandle link, uint32_t program, const char* path);

/* UpLoadFileNumber: Uploads the numbered part program as UpLoadFile, with its first block as the local file's
 * first line.
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   path: the local file, created or emptied
 * Returns 0 when the whole file moved; ZEL_ERR_LOCAL_FILE when the local file cannot be created, written or
 *   closed; a failing step's code with its phase mark: 0x05 first block (PHASE_HEADER_BLOCK), 0x3D open
 *   (PHASE_OPEN_UPLOAD), 0x3E segment (PHASE_UPLOAD_SEGMENT; ZEL_ERR_REPLY, 65531 with or without the mark, for
 *   a reply that names another segment or is too short; 65530 beyond 65,535 segments).
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL UpLoadFileNumber(LinkHandle link, uint32_t program, const char* path);

/* UpLoadGenFile: Uploads a file named by its designation into a local file, in one call.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, created or emptied
 * Returns 0 when the whole file moved; ZEL_ERR_LOCAL_FILE when the local file cannot be created, written or
 *   closed; a failing step's code with its phase mark: 0x3D open (PHASE_OPEN_UPLOAD), 0x3E segment
 *   (PHASE_UPLOAD_SEGMENT; ZEL_ERR_REPLY, 65531 with or without the mark, for a reply that names another
 *   segment or is too short; 65530 beyond 65,535 segments).
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL UpLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                          const char* name, const char* path);

/* UpLoadFileAsyn: Uploads the numbered part program one segment per call.
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   path: the local file, created or emptied
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE and with the final 0; may be null
 * Returns ZEL_MORE (200) while more segments follow: call again with ZEL_MODE_CONTINUE; 0 after the last;
 *   ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns the close's
 *   result. Failures as UpLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL UpLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                           uint16_t* segment);

/* UpLoadGenFileAsyn: Uploads a file named by its designation one segment per call.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, created or emptied
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE and with the final 0; may be null
 * Returns ZEL_MORE (200) while more segments follow: call again with ZEL_MODE_CONTINUE; 0 after the last;
 *   ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns the close's
 *   result. Failures as UpLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL UpLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                              const char* name, const char* path, TransferMode mode,
                                              uint16_t* segment);

/* UpLoadGenFileAsynTimeOut: Uploads as UpLoadGenFileAsyn, its open with a time-out.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, created or emptied
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE and with the final 0; may be null
 *   timeout: handed to the open's transport operations
 * Returns ZEL_MORE (200) while more segments follow: call again with ZEL_MODE_CONTINUE; 0 after the last;
 *   ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns the close's
 *   result. Failures as UpLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: the open: send with time-out (16), receive with time-out (15); the rest: send (6), then receive
 *   (7). */
ZEL_API StatusCode ZEL_CALL UpLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                                     const char* name, const char* path, TransferMode mode,
                                                     uint16_t* segment, TimeOutValue timeout);

/* DownLoadFileAsyn: Downloads a local file as the numbered part program one segment per call.
 *   link: the link, handed to the transport unchanged
 *   program: the program number
 *   path: the local file, opened for reading
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE; may be null
 * Returns ZEL_MORE (200) after a full segment: call again with ZEL_MODE_CONTINUE; 0 after the last segment and
 *   the close; ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns
 *   the close's result. Failures as DownLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadFileAsyn(LinkHandle link, uint32_t program, const char* path,
                                             TransferMode mode, uint16_t* segment);

/* DownLoadGenFileAsyn: Downloads a local file as a file named by its designation one segment per call.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, opened for reading
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE; may be null
 * Returns ZEL_MORE (200) after a full segment: call again with ZEL_MODE_CONTINUE; 0 after the last segment and
 *   the close; ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns
 *   the close's result. Failures as DownLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                                const char* name, const char* path, TransferMode mode,
                                                uint16_t* segment);

/* DownLoadGenFileAsynTimeOut: Downloads as DownLoadGenFileAsyn, every close with a time-out.
 *   link: the link, handed to the transport unchanged
 *   high: the file identifier's top byte (low 8 bits)
 *   middle: its second byte (low 8 bits)
 *   low: its low byte (low 8 bits)
 *   name: the file's name, zero-terminated, at most 115 characters; null for none
 *   path: the local file, opened for reading
 *   mode: ZEL_MODE_CONTINUE moves the next segment; ZEL_MODE_ABORT closes the local file and sends the close
 *     request; any other value starts a transfer afresh (closing the local file of an earlier one, without a
 *     close request) and moves segment 1
 *   segment: gets the number of the segment moved with ZEL_MORE; may be null
 *   timeout: handed to the close's transport operations
 * Returns ZEL_MORE (200) after a full segment: call again with ZEL_MODE_CONTINUE; 0 after the last segment and
 *   the close; ZEL_ERR_NO_TRANSFER for a continue call with none in progress, nothing sent; an abort returns
 *   the close's result. Failures as DownLoadFile's, with their phase marks; every failure ends the transfer.
 * Transport: the close: send with time-out (16), receive with time-out (15); the rest: send (6), then receive
 *   (7). */
ZEL_API StatusCode ZEL_CALL DownLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle,
                                                       uint32_t low, const char* name, const char* path,
                                                       TransferMode mode, uint16_t* segment,
                                                       TimeOutValue timeout);

/* DownLoadPPPFile: Downloads a part program one 122-byte segment per call, with resends.
 *   link: the link, handed to the transport unchanged
 *   program: the program number, as OpenDownLoadSequence takes it
 *   second: the second open value, as OpenDownLoadSequence takes it
 *   path: the local file, opened for reading
 *   mode: ZEL_MODE_CONTINUE sends the next segment (or the one the controller asked for again); ZEL_MODE_ABORT
 *     sends the marker "error in file" as the next segment and closes; any other value starts afresh: opens the
 *     local file and the sequence and sends segment 1
 *   segment: gets the number of the segment sent; may be null
 * Returns ZEL_MORE (200) after a full segment; 7 (ZEL_REPEAT_SEGMENT) when the controller asks for the segment
 *   again: the next continue call resends it; 0 after the last segment and the close; an abort returns the
 *   close's code marked 0x3C (0x3C00 when clean); ZEL_ERR_NO_TRANSFER for a continue call with none in
 *   progress; ZEL_ERR_LOCAL_FILE when the local file cannot be opened; a failing step's code marked 0x3A open,
 *   0x3B segment (65530 beyond 65,535 segments) or 0x3C close.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadPPPFile(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                            TransferMode mode, uint16_t* segment);

/* DownLoadPPPFile2: Downloads as DownLoadPPPFile, from a start position in the local file.
 *   link: the link, handed to the transport unchanged
 *   program: the program number, as OpenDownLoadSequence takes it
 *   second: the second open value, as OpenDownLoadSequence takes it
 *   path: the local file, opened for reading
 *   start: first call: the position in the local file to start from, counting from 1 (0 and 1 both mean its
 *     start)
 *   mode: ZEL_MODE_CONTINUE sends the next segment (or the one the controller asked for again); ZEL_MODE_ABORT
 *     sends the marker "error in file" as the next segment and closes; any other value starts afresh: opens the
 *     local file and the sequence and sends segment 1
 *   segment: gets the number of the segment sent; may be null
 * Returns ZEL_MORE (200) after a full segment; 7 (ZEL_REPEAT_SEGMENT) when the controller asks for the segment
 *   again: the next continue call resends it; 0 after the last segment and the close; an abort returns the
 *   close's code marked 0x3C (0x3C00 when clean); ZEL_ERR_NO_TRANSFER for a continue call with none in
 *   progress; ZEL_ERR_LOCAL_FILE when the local file cannot be opened; a failing step's code marked 0x3A open,
 *   0x3B segment (65530 beyond 65,535 segments) or 0x3C close.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadPPPFile2(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                             uint32_t start, TransferMode mode, uint16_t* segment);

/* DownLoadPPPFileHSL: Downloads as DownLoadPPPFile in long segments of 975 bytes.
 *   link: the link, handed to the transport unchanged
 *   program: the program number, as OpenDownLoadSequence takes it
 *   second: the second open value, as OpenDownLoadSequence takes it
 *   path: the local file, opened for reading
 *   mode: ZEL_MODE_CONTINUE sends the next segment (or the one the controller asked for again); ZEL_MODE_ABORT
 *     sends the marker "error in file" as the next segment and closes; any other value starts afresh: opens the
 *     local file and the sequence and sends segment 1
 *   segment: gets the number of the segment sent; may be null
 * Returns ZEL_MORE (200) after a full segment; 7 (ZEL_REPEAT_SEGMENT) when the controller asks for the segment
 *   again: the next continue call resends it; 0 after the last segment and the close; an abort returns the
 *   close's code marked 0x3C (0x3C00 when clean); ZEL_ERR_NO_TRANSFER for a continue call with none in
 *   progress; ZEL_ERR_LOCAL_FILE when the local file cannot be opened; a failing step's code marked 0x3A open,
 *   0x3B segment (65530 beyond 65,535 segments) or 0x3C close.
 * Transport: segments: long send (17), then receive (7); the rest: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadPPPFileHSL(LinkHandle link, uint32_t program, uint32_t second,
                                               const char* path, TransferMode mode, uint16_t* segment);

/* DownLoadPPPFileHSL2: Downloads as DownLoadPPPFileHSL, from a start position in the local file.
 *   link: the link, handed to the transport unchanged
 *   program: the program number, as OpenDownLoadSequence takes it
 *   second: the second open value, as OpenDownLoadSequence takes it
 *   path: the local file, opened for reading
 *   start: first call: the position in the local file to start from, counting from 1 (0 and 1 both mean its
 *     start)
 *   mode: ZEL_MODE_CONTINUE sends the next segment (or the one the controller asked for again); ZEL_MODE_ABORT
 *     sends the marker "error in file" as the next segment and closes; any other value starts afresh: opens the
 *     local file and the sequence and sends segment 1
 *   segment: gets the number of the segment sent; may be null
 * Returns ZEL_MORE (200) after a full segment; 7 (ZEL_REPEAT_SEGMENT) when the controller asks for the segment
 *   again: the next continue call resends it; 0 after the last segment and the close; an abort returns the
 *   close's code marked 0x3C (0x3C00 when clean); ZEL_ERR_NO_TRANSFER for a continue call with none in
 *   progress; ZEL_ERR_LOCAL_FILE when the local file cannot be opened; a failing step's code marked 0x3A open,
 *   0x3B segment (65530 beyond 65,535 segments) or 0x3C close.
 * Transport: segments: long send (17), then receive (7); the abort's marker and the rest: send (6), then
 *   receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadPPPFileHSL2(LinkHandle link, uint32_t program, uint32_t second,
                                                const char* path, uint32_t start, TransferMode mode,
                                                uint16_t* segment);

/* DownLoadPPPScript: Feeds one download sequence from one local file after another, one 122-byte segment per
 * call.
 *   link: the link, handed to the transport unchanged
 *   program: ZEL_MODE_FIRST: the program number, as OpenDownLoadSequence takes it
 *   second: ZEL_MODE_FIRST: the second open value
 *   path: ZEL_MODE_OPEN: the next local file, opened for reading
 *   mode: ZEL_MODE_FIRST opens the sequence and restarts the numbering; ZEL_MODE_OPEN opens a local file;
 *     ZEL_MODE_CONTINUE (or any value above 4) sends its next segment; ZEL_MODE_CLOSE closes the local file;
 *     ZEL_MODE_ABORT sends the marker "error in file" and closes the sequence
 *   segment: gets the number of the segment sent; may be null
 * Returns ZEL_MORE (200) after a full segment; ZEL_SCRIPT_END (300) when the local file is exhausted (its file
 *   is closed, the sequence stays open); 7 (ZEL_REPEAT_SEGMENT): the next send resends; 0 for ZEL_MODE_OPEN,
 *   ZEL_MODE_FIRST and ZEL_MODE_CLOSE done; ZEL_ERR_LOCAL_FILE when the local file cannot be opened;
 *   ZEL_ERR_NO_TRANSFER for a send with no local file and no resend pending; a failing step's code marked 0x3A
 *   open or 0x3B segment; an abort's close marked 0x3C.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadPPPScript(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                              TransferMode mode, uint16_t* segment);

/* DownLoadFileMpx: Downloads a local file that holds several part programs, each begun by "%" and its number,
 * in one call.
 *   link: the link, handed to the transport unchanged
 *   path: the local file, opened for reading
 * Returns 0 when every program moved (a file without "%" sends nothing); ZEL_ERR_LOCAL_FILE when the file
 *   cannot be opened or read; ZEL_ERR_ARGUMENT for a number field longer than 121 bytes or a program number
 *   beyond 32 bits; a failing step's code marked 0x3A open, 0x3B segment or 0x3C close. A failure ends the
 *   call.
 * Transport: send (6), then receive (7). */
ZEL_API StatusCode ZEL_CALL DownLoadFileMpx(LinkHandle link, const char* path);

/* ---- Status text ---------------------------------------------------------- */

/* ZelStatusText: Writes a zero-terminated English description of any status code into text.
 *   code: any StatusCode, with or without a phase mark
 *   text: size bytes; may be null when size is 0
 *   size: bytes of text, the zero included; 0 writes nothing
 * Returns the length of the whole description, without its zero, as snprintf does (not a StatusCode): a result
 *   of size or more means the text was cut.
 * Transport: none. */
ZEL_API uint16_t ZEL_CALL ZelStatusText(StatusCode code, char* text, uint16_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZEL2_H */
