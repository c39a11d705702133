/*
 * The transport contract: the five operations the library calls, as every
 * transport of this project implements them (the simulator, the tracer and
 * the stand-ins of the tests, benchmarks, fuzz targets and link). Each takes
 * the link and a message record (and a time-out in milliseconds) and returns
 * the transport's status code.
 *
 * On Windows travex.dll exports the operations by ordinal only and the
 * library imports them so; on 32-bit Windows they are __stdcall. Elsewhere
 * libtravex.so exports them by their C names, in the platform's C convention.
 *
 * TRAVEX_OPERATIONS is the one table of names and ordinals: the build reads
 * its lines for the definition files of travex.dll (cmake/windows.cmake) and
 * the tool's loader expands it. Valid C and C++.
 */
#ifndef ZEL2_TRAVEX_CONTRACT_H
#define ZEL2_TRAVEX_CONTRACT_H

#include <stdint.h>

#if defined(_WIN32)
#define TRAVEX_CALL __stdcall
/* Exported through a definition file, by ordinal. */
#define TRAVEX_API
#else
#define TRAVEX_CALL
/* An implementation exports them whatever its default visibility. */
#define TRAVEX_API __attribute__((visibility("default")))
#endif

/* OPERATION(constant, C name and libtravex.so's export name, travex.dll ordinal),
 * one line each. */
#define TRAVEX_OPERATIONS(OPERATION)                            \
    OPERATION(TRAVEX_SEND, travex_send, 6)                      \
    OPERATION(TRAVEX_RECEIVE, travex_receive, 7)                \
    OPERATION(TRAVEX_RECEIVE_TIMEOUT, travex_receive_timeout, 15) \
    OPERATION(TRAVEX_SEND_TIMEOUT, travex_send_timeout, 16)     \
    OPERATION(TRAVEX_SEND_LONG, travex_send_long, 17)

/* The ordinals: TRAVEX_SEND and the others. */
#define TRAVEX_ORDINAL_ENTRY(constant, name, ordinal) constant = ordinal,
enum TravexOrdinal { TRAVEX_OPERATIONS(TRAVEX_ORDINAL_ENTRY) };
#undef TRAVEX_ORDINAL_ENTRY

#ifdef __cplusplus
extern "C" {
#endif

/* The operations' two shapes, for a caller that loads them at run time. */
typedef uint16_t(TRAVEX_CALL* TravexOperation)(uint32_t link, void* record);
typedef uint16_t(TRAVEX_CALL* TravexTimedOperation)(uint32_t link, void* record, uint32_t timeout);

TRAVEX_API uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record);
TRAVEX_API uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record);
TRAVEX_API uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout);
TRAVEX_API uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout);
TRAVEX_API uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record);

#ifdef __cplusplus
}
#endif

#endif
