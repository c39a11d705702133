/*
 * A host as an MSVC build makes it: compiled for the MSVC targets, linked
 * against zel2.lib and zel2host.lib with no C runtime. Run from a folder that
 * holds zel2.dll, zel2host.dll and the simulator's travex.dll, it asks the
 * controller for its identification and a status text, and the host-side
 * layer for its version and a text of its own. It exits with 0 when all
 * answer, with the number of the failed check otherwise.
 */
#include "zel2.h"
#include "zel2host.h"

static MessageRecord record;
static char text[64];
static char layer[128];

/* The process's entry point, as the loader calls it. */
int __stdcall start(void* environment) {
    (void)environment;
    if (ReadIden(0, &record) != ZEL_OK) return 1;
    if (record.capacity != 26 || record.length < 3) return 2;
    if (record.message[0] != 0x0F) return 3;
    if (ZelStatusText(ZEL_MORE, text, sizeof text) == 0 || text[0] == 0) return 4;
    if (Zel2HostVersion() != ((uint32_t)ZEL2_VERSION_MAJOR << 16 | ZEL2_VERSION_MINOR << 8 | ZEL2_VERSION_PATCH))
        return 5;
    if (Zel2HostStatusText(ZH_ERR_STOPPED, layer, sizeof layer) == 0 || layer[0] == 0) return 6;
    return 0;
}
