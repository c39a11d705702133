/* Initialises the PLC over link 1 and exits with the status the library returns; first it asks the host-side
 * layer for its version and a status text of its own, so that both libraries are linked and loaded. */
#include <stdio.h>

#include <zel2.h>
#include <zel2host.h>

int main(void) {
    char text[128] = "";
    uint32_t version = Zel2HostVersion();
    uint32_t expected = (uint32_t)ZEL2_VERSION_MAJOR << 16 | ZEL2_VERSION_MINOR << 8 | ZEL2_VERSION_PATCH;
    if (version != expected || Zel2HostStatusText(ZH_ERR_STOPPED, text, sizeof text) == 0 || text[0] == 0) {
        printf("zel2host: version %#x, text \"%s\"\n", (unsigned)version, text);
        return 2;
    }
    StatusCode status = InitPLC(1, 0);
    printf("InitPLC: %u\n", (unsigned)status);
    return status == ZEL_OK ? 0 : 1;
}
