/* Links against the installed libraries, zel2 and its host-side layer zel2host, and asks both for a status text
 * and the layer for its version. */
#include <stdio.h>
#include <string.h>

#include <zel2.h>
#include <zel2host.h>

int main(void) {
    char text[64];
    char layer[128];
    char plain[128];
    ZelStatusText(ZEL_MORE, text, sizeof text);
    puts(text);
    /* The layer names its own codes, which the library calls transport failures. */
    Zel2HostStatusText(ZH_ERR_STOPPED, layer, sizeof layer);
    ZelStatusText(ZH_ERR_STOPPED, plain, sizeof plain);
    puts(layer);
    uint32_t version = Zel2HostVersion();
    uint32_t expected = (uint32_t)ZEL2_VERSION_MAJOR << 16 | ZEL2_VERSION_MINOR << 8 | ZEL2_VERSION_PATCH;
    if (strcmp(text, "segment moved, more to come") != 0) return 1;
    if (layer[0] == 0 || strcmp(layer, plain) == 0) return 2;
    if (version != expected) return 3;
    return 0;
}
