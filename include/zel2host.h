/*
 * zel2host: safe file transfers over the zel2 library.
 *
 * A result code cannot say what a controller stored after a failed or stopped
 * download. This layer finds out: it backs up the controller's copy of the
 * target before the first request, verifies the target by reading it back
 * after sending, and settles every failure or stop by comparing what it reads
 * back with the backup and with what was sent. It never deletes or restores a
 * program on a guess. Uploads go through a private part file and replace the
 * local file only when they succeed.
 *
 * Every function runs on the caller's thread and uses only the zel2 exports of
 * the library already loaded in the process. Calls on different links run in
 * parallel; transfers through one stepwise export take turns (a lock per
 * export, held for the whole transfer). Backup, verification and restore use
 * only the sequence exports, which keep no process-wide state.
 *
 * Paths are UTF-8 (on Windows too: the layer opens them with the wide API).
 * Structures are allocated by the caller; their first member is their size in
 * bytes, which the caller sets (the Init functions do). Nothing returned needs
 * to be freed. Callbacks use the library's calling convention (__stdcall on
 * 32-bit Windows) and get the host's user pointer first.
 */
#ifndef ZEL2HOST_H
#define ZEL2HOST_H

#include <stdint.h>

#include "zel2.h"

#if defined(_WIN32)
#define ZEL2HOST_API
#else
#define ZEL2HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes of the layer's own ------------------------------------------- */
/* Beside the library's codes (0, the controller's, the transport's, 65530-65534). */
#define ZH_ERR_EARLIER_UNKNOWN 65529 /* the controller's earlier copy could not be read: nothing was sent */
#define ZH_ERR_STOPPED 65528         /* stopped by Zel2HostCancel (what the controller holds is in the outcome) */
#define ZH_ERR_DIFFERS 65527         /* the transfer went through, but the read-back differs from what was sent */
#define ZH_ERR_REENTERED 65526       /* a transfer started from inside one of the layer's callbacks */
#define ZH_ERR_STATE 65525           /* the state folder (backups, intent records) cannot be written */
#define ZH_ERR_NOT_SETTLED 65524     /* the transfer failed and what the controller holds is unknown */

/* ---- What a transfer moves ---------------------------------------------- */
/* The form: which exports carry the transfer. */
#define ZH_FORM_FILE 1                 /* DownLoadFile / UpLoadFile */
#define ZH_FORM_GEN_FILE 2             /* DownLoadGenFile / UpLoadGenFile */
#define ZH_FORM_FILE_ASYN 3            /* DownLoadFileAsyn / UpLoadFileAsyn, one segment per call */
#define ZH_FORM_GEN_FILE_ASYN 4        /* DownLoadGenFileAsyn / UpLoadGenFileAsyn */
#define ZH_FORM_GEN_FILE_ASYN_TIMEOUT 5 /* DownLoadGenFileAsynTimeOut / UpLoadGenFileAsynTimeOut */
#define ZH_FORM_PPP 6                  /* DownLoadPPPFile (download only) */
#define ZH_FORM_PPP2 7                 /* DownLoadPPPFile2, from a start position */
#define ZH_FORM_PPP_HSL 8              /* DownLoadPPPFileHSL, long segments */
#define ZH_FORM_PPP_HSL2 9             /* DownLoadPPPFileHSL2, long segments from a start position */
#define ZH_FORM_SCRIPT 10              /* DownLoadPPPScript: paths[0..pathCount-1] as one program */
#define ZH_FORM_MPX 11                 /* DownLoadFileMpx: a file of several "%" programs */
#define ZH_FORM_SEQUENCE 12            /* OpenDownLoadSequence or OpenUpLoadSequence, segments, close: bytes as they are */
#define ZH_FORM_GEN_SEQUENCE 13        /* OpenWriteGenFile or OpenReadGenFile(TimeOut), segments, close */
#define ZH_FORM_FILE_NUMBER 14         /* UpLoadFileNumber (upload only) */

/* Flags of a transfer. */
#define ZH_LONG_SEGMENTS 0x1 /* sequence download: WriteDownLoadSegmentLong, 978 bytes a segment */
#define ZH_SPLIT 0x2         /* sequence upload: ReadUpLoadSegReq then ReadUpLoadSegResp per segment */
#define ZH_TIMED 0x4         /* sequence: the close (download) or the generic open (upload) with the time-out */

typedef struct Zel2HostTransfer {
    uint32_t size;      /* sizeof(Zel2HostTransfer) */
    uint32_t form;      /* ZH_FORM_* */
    uint32_t flags;     /* ZH_LONG_SEGMENTS, ZH_SPLIT, ZH_TIMED */
    uint32_t program;   /* numbered forms: the program number */
    uint32_t second;    /* part-program, script and sequence downloads: the second open value */
    uint32_t high;      /* designated forms: the designation's three values (low 8 bits each) */
    uint32_t middle;
    uint32_t low;
    uint32_t timeout;   /* forms with a time-out: the time-out value */
    uint32_t start;     /* ZH_FORM_PPP2, ZH_FORM_PPP_HSL2: start position in the file, from 1 (0 and 1: its start) */
    uint32_t resends;   /* part-program and script downloads: resends of one segment in a row before the layer
                           aborts; 0 for the default, 10 */
    uint32_t pathCount; /* ZH_FORM_SCRIPT: entries of paths */
    const char* name;   /* designated forms: the name, UTF-8, null for none */
    const char* path;   /* the local file: a download's source; an upload's target ("-": standard output) */
    const char* const* paths; /* ZH_FORM_SCRIPT: the files, in order */
} Zel2HostTransfer;

/* ---- How the layer works -------------------------------------------------- */
#define ZH_NO_BACKUP 0x1           /* no backup before a download: a failure can then seldom be settled */
#define ZH_NO_VERIFY 0x2           /* no read-back after a successful download (a failure is still settled) */
#define ZH_RESTORE_ON_MISMATCH 0x4 /* a download that succeeded but reads back differently is undone */
#define ZH_KEEP_PARTIAL 0x8        /* a cut-off copy is kept (partial_kept) instead of restored or deleted */

/* Where a transfer is, for progress and for the outcome. */
#define ZH_STAGE_CHECK 0  /* the arguments and the local files, before any request */
#define ZH_STAGE_BACKUP 1 /* reading the controller's earlier copy */
#define ZH_STAGE_SEND 2   /* the transfer itself */
#define ZH_STAGE_VERIFY 3 /* reading the target back after a success */
#define ZH_STAGE_SETTLE 4 /* reading back after a failure, restoring, deleting */
#define ZH_STAGE_DONE 5

typedef struct Zel2HostProgress {
    uint32_t size;          /* sizeof(Zel2HostProgress) */
    uint32_t stage;         /* ZH_STAGE_* */
    uint32_t bytes;         /* bytes of this stage done */
    uint32_t totalBytes;    /* bytes this stage will move; 0 when unknown */
    uint32_t segments;      /* segments of this stage done */
    uint32_t totalSegments; /* 0 when unknown */
    uint32_t resends;       /* segments sent again because the controller asked */
    uint32_t program;       /* the program this stage works on (multi-program files: each in turn) */
} Zel2HostProgress;

typedef void(ZEL_CALL* Zel2HostProgressFn)(void* user, const Zel2HostProgress* progress);
/* One line per decision (backup taken, verified, restored, deleted ...), UTF-8, without a line end. */
typedef void(ZEL_CALL* Zel2HostLogFn)(void* user, const char* line);

/* A stop any thread may ask for. The caller owns it; Zel2HostCancel sets it. */
typedef struct Zel2HostCancelToken {
    volatile int32_t level; /* 0: go on; 1: stop and settle; 2: stop and skip the settling */
} Zel2HostCancelToken;

typedef struct Zel2HostOptions {
    uint32_t size;         /* sizeof(Zel2HostOptions) */
    uint32_t flags;        /* ZH_NO_BACKUP, ZH_NO_VERIFY, ZH_RESTORE_ON_MISMATCH, ZH_KEEP_PARTIAL */
    uint32_t absentStatus; /* the controller's status for "no such program" on an upload open (0x20) */
    uint32_t keepBackups;  /* backups kept per target (10) */
    const char* stateDir;  /* the state folder, UTF-8; null: ZEL2_STATE_DIR, else the user's
                              ($XDG_STATE_HOME/zel2, ~/.local/state/zel2; %LOCALAPPDATA%\zel2) */
    Zel2HostProgressFn progress; /* may be null */
    Zel2HostLogFn log;           /* may be null */
    void* user;                  /* handed to both callbacks */
    Zel2HostCancelToken* cancel; /* may be null */
} Zel2HostOptions;

/* ---- What came of it ----------------------------------------------------- */
/* What the controller holds afterwards, as a number; the token is the text. */
#define ZH_HOLDS_NONE 0                 /* "": an upload, or a call that touched no controller */
#define ZH_HOLDS_VERIFIED 1             /* "verified": read back equal to what was sent */
#define ZH_HOLDS_UNVERIFIED 2           /* "unverified": sent, not read back */
#define ZH_HOLDS_UNCHANGED 3            /* "unchanged": as before the transfer */
#define ZH_HOLDS_NOTHING_STORED 4       /* "nothing_stored": no program, as before */
#define ZH_HOLDS_STORED_DESPITE_ERROR 5 /* "stored_despite_error": the new content whole, though a step failed */
#define ZH_HOLDS_STORED_DIFFERS 6       /* "stored_differs": the transfer succeeded, the read-back differs */
#define ZH_HOLDS_RESTORED 7             /* "restored": the earlier copy put back and verified */
#define ZH_HOLDS_DELETED 8              /* "deleted": a cut-off copy deleted where there was none before */
#define ZH_HOLDS_PARTIAL_KEPT 9         /* "partial_kept": a cut-off copy left, as asked */
#define ZH_HOLDS_UNKNOWN 10             /* "unknown": the layer could not tell */

#define ZH_TEXT_ROOM 1024
#define ZH_TOKEN_ROOM 24
#define ZH_SHA256_ROOM 68 /* 64 hexadecimal digits and a zero, padded */

typedef struct Zel2HostOutcome {
    uint32_t size;        /* sizeof(Zel2HostOutcome) */
    uint32_t result;      /* what the function returned */
    uint32_t code;        /* the library's code of the step that failed, with its phase mark; 0 */
    uint32_t phase;       /* PHASE_* of the step the layer drove when it failed; 0 when none or unknown */
    uint32_t stage;       /* ZH_STAGE_* where it ended */
    uint32_t holds;       /* ZH_HOLDS_* */
    uint32_t bytes;       /* bytes the controller accepted (download) or delivered (upload) */
    uint32_t segments;    /* segments accepted or delivered */
    uint32_t resends;
    uint32_t stopped;     /* 1 when Zel2HostCancel stopped it */
    uint32_t readBackKnown; /* 1 when readBackSize holds the size read back */
    uint32_t readBackSize;
    uint32_t programs;    /* programs the transfer covered (multi-program files: each settled on its own) */
    char holdsToken[ZH_TOKEN_ROOM];   /* the token of holds */
    char sentSha256[ZH_SHA256_ROOM];  /* of what the controller should hold; "" when not computed */
    char readSha256[ZH_SHA256_ROOM];  /* of what was read back; "" when nothing was */
    char backupPath[ZH_TEXT_ROOM];    /* the backup taken, "" for none */
    char intentPath[ZH_TEXT_ROOM];    /* an intent record left behind, "" once settled */
    char message[ZH_TEXT_ROOM];       /* what happened, in one line */
    char difference[ZH_TEXT_ROOM];    /* the first differing line of both sides, when they differ */
} Zel2HostOutcome;

/* ---- Functions ------------------------------------------------------------ */

/* Sets every member of options to its default, size included. */
ZEL2HOST_API void ZEL_CALL Zel2HostOptionsInit(Zel2HostOptions* options);
/* Clears transfer and sets its size. */
ZEL2HOST_API void ZEL_CALL Zel2HostTransferInit(Zel2HostTransfer* transfer);

/* Downloads transfer->path (or paths) to the controller on link: checks the arguments and the local file
 * (read once into a private copy), settles an intent left on this link, backs up, sends, verifies, and settles
 * a failure or a stop. Returns 0 when the controller holds what was sent (verified, or unverified when asked);
 * the failing step's code; ZH_ERR_DIFFERS; ZH_ERR_EARLIER_UNKNOWN; ZH_ERR_STOPPED; ZEL_ERR_ARGUMENT,
 * ZEL_ERR_LOCAL_FILE or ZEL_ERR_TOO_MANY_SEGMENTS before anything is sent. outcome (may be null) gets the
 * whole story. */
ZEL2HOST_API StatusCode ZEL_CALL Zel2HostDownload(LinkHandle link, const Zel2HostTransfer* transfer,
                                                  const Zel2HostOptions* options, Zel2HostOutcome* outcome);

/* Uploads into transfer->path through a private part file beside it, renamed over it only on success (a FIFO,
 * a character device or "-" gets the bytes once the upload succeeded). Returns 0, the failing step's code,
 * ZEL_ERR_LOCAL_FILE (a target that is a link, a folder or not writable is refused before any request), or
 * ZH_ERR_STOPPED. */
ZEL2HOST_API StatusCode ZEL_CALL Zel2HostUpload(LinkHandle link, const Zel2HostTransfer* transfer,
                                                const Zel2HostOptions* options, Zel2HostOutcome* outcome);

/* Settles the intent records left on link (ZH_ALL_LINKS: on every link) by a process that ended mid-transfer.
 * Returns 0 when there was none or every one was settled; else the first failure. outcome tells of the last. */
#define ZH_ALL_LINKS 0xFFFFFFFFu
ZEL2HOST_API StatusCode ZEL_CALL Zel2HostRecover(LinkHandle link, const Zel2HostOptions* options,
                                                 Zel2HostOutcome* outcome);

/* Asks the transfer that watches token to stop (level 1: settle, 2: skip the settling). Any thread, any time;
 * a signal handler too. A whole-file call stops when it returns. */
ZEL2HOST_API void ZEL_CALL Zel2HostCancel(Zel2HostCancelToken* token, int32_t level);

/* The token of a ZH_HOLDS_* value ("verified" ...), "" for others. Never null. */
ZEL2HOST_API const char* ZEL_CALL Zel2HostHoldsToken(uint32_t holds);

/* ZelStatusText for the layer's codes too. */
ZEL2HOST_API uint16_t ZEL_CALL Zel2HostStatusText(StatusCode code, char* text, uint16_t size);

/* Writes size bytes to path atomically: a private folder beside it, an exclusive create, a rename (tried again
 * on Windows while another rename replaces path). A symbolic link, a folder or another kind of file at path is
 * refused; an earlier file's mode is kept. Returns 0 or ZEL_ERR_LOCAL_FILE, with the reason in why (may be
 * null) when whySize is not 0. */
ZEL2HOST_API StatusCode ZEL_CALL Zel2HostWriteFile(const char* path, const uint8_t* data, uint32_t size,
                                                   char* why, uint32_t whySize);

/* The layer's version, as ZEL2_VERSION_MAJOR << 16 | MINOR << 8 | PATCH. */
ZEL2HOST_API uint32_t ZEL_CALL Zel2HostVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEL2HOST_H */
