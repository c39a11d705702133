/* Every operation fails: a link needs the real transport library. */
#include <stdint.h>

/* Nonzero, since 0 is success for these calls. The record is not written to, so after a failed
   receive it still holds what the caller put there. */
#define NO_TRANSPORT 0xFFFF

uint16_t travex_send(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
uint16_t travex_receive(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
/* The timeout is not waited out; the call returns at once. */
uint16_t travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return NO_TRANSPORT;
}
uint16_t travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return NO_TRANSPORT;
}
uint16_t travex_send_long(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
