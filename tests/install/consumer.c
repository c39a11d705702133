/* Links against the installed library and asks it for a status text. */
#include <stdio.h>
#include <string.h>

#include <zel2.h>

int main(void) {
    char text[64];
    ZelStatusText(ZEL_MORE, text, sizeof text);
    puts(text);
    return strcmp(text, "segment moved, more to come") == 0 ? 0 : 1;
}
