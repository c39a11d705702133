/*
 * zel2: host-side library for a numerical controller with an integrated PLC.
 *
 * Every export takes the LinkHandle first, runs its exchange over the travex
 * transport on the caller's thread and returns a StatusCode; IncUINT16 and
 * ZelStatusText take no link and send nothing.
 * Multi-byte fields of the records below are little-endian.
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

ZEL_API StatusCode ZEL_CALL ReadObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count);
ZEL_API StatusCode ZEL_CALL ReadObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                              uint16_t count);
ZEL_API StatusCode ZEL_CALL ReadObjectResp(LinkHandle link, uint8_t* destination, uint16_t bytes);
ZEL_API StatusCode ZEL_CALL WriteObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                           const uint8_t* data, uint16_t bytes);
ZEL_API StatusCode ZEL_CALL WriteObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                               uint16_t count, const uint8_t* data, uint16_t bytes);
ZEL_API StatusCode ZEL_CALL WriteObjectResp(LinkHandle link, MessageRecord* record);

ZEL_API StatusCode ZEL_CALL ReadVarH(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                     ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadTool(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                     ExchangeStep step);
ZEL_API StatusCode ZEL_CALL InterpoState(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                         ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                           uint8_t* destination, ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                               uint8_t* destination, ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                            uint8_t* destination, ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadObjectVarious2(LinkHandle link, uint8_t type, uint8_t* destination,
                                               ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadEndBlocDim(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                           ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadProgStatus(LinkHandle link, uint16_t first, uint16_t count, uint8_t* destination,
                                           ExchangeStep step);
ZEL_API StatusCode ZEL_CALL ReadLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                          uint8_t* destination, ExchangeStep step);

ZEL_API StatusCode ZEL_CALL WriteVarH(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteTool(LinkHandle link, uint16_t first, uint16_t count, const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteObjectGr36(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                            const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteObjectVarious4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                                const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteObjectAxis4(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                             const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteObjectVarious2(LinkHandle link, uint8_t type, const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteLadderVar(LinkHandle link, uint16_t kind, uint16_t first, uint16_t count,
                                           const uint8_t* data);

/* items: count entries of 4 bytes; destination: room for 125 bytes. */
ZEL_API StatusCode ZEL_CALL ReadLadderList(LinkHandle link, uint16_t count, const uint8_t* items,
                                           uint8_t* destination, ExchangeStep step);

/* ---- Controller services ---------------------------------------------- */

ZEL_API StatusCode ZEL_CALL OpenDirectory(LinkHandle link, DirectoryRecord* record, uint32_t parameter,
                                          uint16_t* count);
ZEL_API StatusCode ZEL_CALL Directory(LinkHandle link, DirectoryRecord* record, uint16_t* count);
ZEL_API StatusCode ZEL_CALL CloseDirectory(LinkHandle link);

/* record: room for 24 reply bytes behind its two words. */
ZEL_API StatusCode ZEL_CALL ReadIden(LinkHandle link, MessageRecord* record);
ZEL_API StatusCode ZEL_CALL InitPLC(LinkHandle link, uint8_t parameter);
ZEL_API StatusCode ZEL_CALL StopPLC(LinkHandle link);
ZEL_API StatusCode ZEL_CALL StartPLC(LinkHandle link);
ZEL_API StatusCode ZEL_CALL InitNC(LinkHandle link);
ZEL_API StatusCode ZEL_CALL StopNC(LinkHandle link);
ZEL_API StatusCode ZEL_CALL StartNC(LinkHandle link);
ZEL_API StatusCode ZEL_CALL Restitution(LinkHandle link);

ZEL_API StatusCode ZEL_CALL ZelDeleteFile(LinkHandle link, uint32_t program);
ZEL_API StatusCode ZEL_CALL DeleteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                          const char* name);
ZEL_API StatusCode ZEL_CALL ReadMemoryFree(LinkHandle link, uint32_t* freeMemory, uint8_t parameter);
ZEL_API StatusCode ZEL_CALL MemoryReserve(LinkHandle link, uint32_t first, uint32_t second);

ZEL_API StatusCode ZEL_CALL WriteBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                                      const char* text);
/* buffer: at least 121 bytes. */
ZEL_API StatusCode ZEL_CALL ReadBloc(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2,
                                     char* buffer);

/* ---- Transfer sequences ------------------------------------------------ */

ZEL_API StatusCode ZEL_CALL OpenDownLoadSequence(LinkHandle link, uint32_t program, uint32_t second);
ZEL_API StatusCode ZEL_CALL OpenWriteGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                             const char* name);
ZEL_API StatusCode ZEL_CALL WriteDownLoadSegment(LinkHandle link, uint16_t segment, uint16_t bytes,
                                                 const uint8_t* data);
ZEL_API StatusCode ZEL_CALL WriteDownLoadSegmentLong(LinkHandle link, uint16_t segment, uint16_t bytes,
                                                     const uint8_t* data);
ZEL_API StatusCode ZEL_CALL CloseDownLoadSequence(LinkHandle link);
ZEL_API StatusCode ZEL_CALL CloseDownLoadSequenceTimeOut(LinkHandle link, TimeOutValue timeout);

ZEL_API StatusCode ZEL_CALL OpenUpLoadSequence(LinkHandle link, uint32_t program);
ZEL_API StatusCode ZEL_CALL OpenReadGenFile(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                            const char* name);
ZEL_API StatusCode ZEL_CALL OpenReadGenFileTimeOut(LinkHandle link, uint32_t high, uint32_t middle, uint32_t low,
                                                   const char* name, TimeOutValue timeout);
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegReq(LinkHandle link, const uint16_t* segment);
/* data: a 122-byte area. */
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegResp(LinkHandle link, uint16_t* segment, uint16_t* bytes, uint8_t* data);
ZEL_API StatusCode ZEL_CALL ReadUpLoadSegment(LinkHandle link, uint16_t* segment, uint16_t* bytes, uint8_t* data);
ZEL_API StatusCode ZEL_CALL CloseUpLoadSequence(LinkHandle link);
ZEL_API uint16_t* ZEL_CALL IncUINT16(uint16_t* value);

/* ---- File transfers ----------------------------------------------------- */

ZEL_API StatusCode ZEL_CALL DownLoadFile(LinkHandle link, uint32_t program, const char* path);
ZEL_API StatusCode ZEL_CALL DownLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                            const char* name, const char* path);
ZEL_API StatusCode ZEL_CALL UpLoadFile(LinkHandle link, uint32_t program, const char* path);
ZEL_API StatusCode ZEL_CALL UpLoadFileNumber(LinkHandle link, uint32_t program, const char* path);
ZEL_API StatusCode ZEL_CALL UpLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                          const char* name, const char* path);

ZEL_API StatusCode ZEL_CALL UpLoadFileAsyn(LinkHandle link, uint32_t program, const char* path, TransferMode mode,
                                           uint16_t* segment);
ZEL_API StatusCode ZEL_CALL UpLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                              const char* name, const char* path, TransferMode mode,
                                              uint16_t* segment);
ZEL_API StatusCode ZEL_CALL UpLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                                     const char* name, const char* path, TransferMode mode,
                                                     uint16_t* segment, TimeOutValue timeout);
ZEL_API StatusCode ZEL_CALL DownLoadFileAsyn(LinkHandle link, uint32_t program, const char* path,
                                             TransferMode mode, uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadGenFileAsyn(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low,
                                                const char* name, const char* path, TransferMode mode,
                                                uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadGenFileAsynTimeOut(LinkHandle link, uint16_t high, uint16_t middle,
                                                       uint32_t low, const char* name, const char* path,
                                                       TransferMode mode, uint16_t* segment,
                                                       TimeOutValue timeout);

ZEL_API StatusCode ZEL_CALL DownLoadPPPFile(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                            TransferMode mode, uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadPPPFile2(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                             uint32_t start, TransferMode mode, uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadPPPFileHSL(LinkHandle link, uint32_t program, uint32_t second,
                                               const char* path, TransferMode mode, uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadPPPFileHSL2(LinkHandle link, uint32_t program, uint32_t second,
                                                const char* path, uint32_t start, TransferMode mode,
                                                uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadPPPScript(LinkHandle link, uint32_t program, uint32_t second, const char* path,
                                              TransferMode mode, uint16_t* segment);
ZEL_API StatusCode ZEL_CALL DownLoadFileMpx(LinkHandle link, const char* path);

/* ---- Status text ---------------------------------------------------------- */

/* Writes a zero-terminated English description of code into text (at most size
 * bytes, the zero included; nothing when size is 0) and returns the length of
 * the whole description. */
ZEL_API uint16_t ZEL_CALL ZelStatusText(StatusCode code, char* text, uint16_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZEL2_H */
