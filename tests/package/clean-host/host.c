/* Initialises the PLC over link 1 and exits with the status the library returns. */
#include <stdio.h>

#include <zel2.h>

int main(void) {
    StatusCode status = InitPLC(1, 0);
    printf("InitPLC: %u\n", (unsigned)status);
    return status == ZEL_OK ? 0 : 1;
}
