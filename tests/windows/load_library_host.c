/*
 * A host as Visual Basic and .NET programs are: it loads zel2.dll at run time,
 * looks ReadIden up by its plain name and calls it through a __stdcall
 * pointer. On 32-bit the stack pointer is compared around the call, as such
 * hosts do: a callee that leaves its arguments on the stack has the wrong
 * calling convention. The reply comes from the fake transport, scripted
 * through its named functions. It also reads the DLL's version resource, as
 * an installer or a host's about box does.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "fake_travex.h"
#include "zel2.h"

typedef StatusCode(__stdcall* ReadIdenProc)(LinkHandle link, MessageRecord* record);

static int failures = 0;

#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

/* Calls readIden; *drift gets the stack pointer's change across the call. */
static StatusCode callReadIden(ReadIdenProc readIden, LinkHandle link, MessageRecord* record, long* drift) {
#if defined(__i386__)
    unsigned long result;
    long moved;
    unsigned long linkArgument = link;
    MessageRecord* recordArgument = record;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[record]\n\t"
        "pushl %[link]\n\t"
        "call *%[proc]\n\t"
        "movl %%esp, %%edi\n\t"
        "subl %%esi, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=D"(moved), [link] "+c"(linkArgument), [record] "+d"(recordArgument)
        : [proc] "b"(readIden)
        : "esi", "memory", "cc");
    *drift = moved;
    return (StatusCode)(result & 0xFFFFu);
#else
    *drift = 0;
    return readIden(link, record);
#endif
}

/* The version resource: the header's version in the fixed part, the names in
 * the strings of the resource's one language. */
static void checkVersionResource(HMODULE library) {
    char path[MAX_PATH];
    CHECK(GetModuleFileNameA(library, path, sizeof path) > 0);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size > 0);
    static char info[4096];
    if (size == 0 || size > sizeof info) return;
    CHECK(GetFileVersionInfoA(path, 0, size, info));

    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    CHECK(VerQueryValueA(info, "\\", (void**)&fixed, &length) && length >= sizeof *fixed);
    if (fixed == NULL) return;
    CHECK(fixed->dwFileVersionMS == (((DWORD)ZEL2_VERSION_MAJOR << 16) | ZEL2_VERSION_MINOR));
    CHECK(fixed->dwFileVersionLS == ((DWORD)ZEL2_VERSION_PATCH << 16));
    CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS);
    CHECK(fixed->dwFileType == VFT_DLL);

    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d", ZEL2_VERSION_MAJOR, ZEL2_VERSION_MINOR, ZEL2_VERSION_PATCH);
    const char* text = NULL;
    CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", (void**)&text, &length));
    CHECK(text != NULL && strcmp(text, expected) == 0);
    text = NULL;
    CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904B0\\ProductName", (void**)&text, &length));
    CHECK(text != NULL && strcmp(text, "zel2") == 0);
    text = NULL;
    CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileDescription", (void**)&text, &length));
    CHECK(text != NULL && strncmp(text, "zel2 (", 6) == 0);
    text = NULL;
    CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904B0\\CompanyName", (void**)&text, &length));
    CHECK(text != NULL && strcmp(text, "the zel2 developers") == 0);
    text = NULL;
    CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904B0\\LegalCopyright", (void**)&text, &length));
    CHECK(text != NULL && strncmp(text, "Copyright (c) ", 14) == 0);
}

int main(void) {
    HMODULE library = LoadLibraryA("zel2.dll");
    CHECK(library != NULL);
    if (library == NULL) return 1;

    /* Through the generic function pointer type, as GetProcAddress's result is. */
    ReadIdenProc readIden = (ReadIdenProc)(void (*)(void))GetProcAddress(library, "ReadIden");
    CHECK(readIden != NULL);
    CHECK(GetProcAddress(library, "ReadIden@8") == NULL);
    CHECK(GetProcAddress(library, "_ReadIden@8") == NULL);
    if (readIden == NULL) return 1;

    static const uint8_t request[] = {0x0F, 0x06, 0x00};
    static const uint8_t reply[] = {0x0F, 0x06, 0x00, 0x5A, 0x32};
    fake_reset();
    fake_queue_reply(2, 0, reply, sizeof reply);

    MessageRecord record;
    memset(&record, 0xAA, sizeof record);
    long drift = -1;
    const StatusCode result = callReadIden(readIden, 0x12345678u, &record, &drift);

    CHECK(result == ZEL_OK);
    CHECK(drift == 0);
    CHECK(record.capacity == 26);
    CHECK(record.length == sizeof reply);
    CHECK(memcmp(record.message, reply, sizeof reply) == 0);

    /* One send, then two busy answers and the reply. */
    static FakeCall call;
    CHECK(fake_call_count() == 4);
    CHECK(fake_get_call(0, &call) && call.operation == FAKE_SEND && call.link == 0x12345678u);
    CHECK(call.length == sizeof request && memcmp(call.bytes, request, sizeof request) == 0);
    CHECK(fake_get_call(3, &call) && call.operation == FAKE_RECEIVE && call.result == 0 && call.capacity == 26);

    checkVersionResource(library);
    CHECK(FreeLibrary(library));
    if (failures == 0) printf("ReadIden through LoadLibraryA and a __stdcall pointer, version resource: ok\n");
    return failures == 0 ? 0 : 1;
}
