/*
 * A host as an MSVC build makes it: compiled for the MSVC targets, linked
 * against zel2.lib with no C runtime. Run from a folder that holds zel2.dll
 * and the simulator's travex.dll, it asks the controller for its
 * identification and a status text. It exits with 0 when both answer, with
 * the number of the failed check otherwise.
 */
#include "zel2.h"

static MessageRecord record;
static char text[64];

/* The process's entry point, as the loader calls it. */
int __stdcall start(void* environment) {
    (void)environment;
    if (ReadIden(0, &record) != ZEL_OK) return 1;
    if (record.capacity != 26 || record.length < 3) return 2;
    if (record.message[0] != 0x0F) return 3;
    if (ZelStatusText(ZEL_MORE, text, sizeof text) == 0 || text[0] == 0) return 4;
    return 0;
}
