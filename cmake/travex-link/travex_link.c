/* Every operation fails: a link needs the real transport library. */
#include <stdint.h>

#include "travex_contract.h"

/* Nonzero, since 0 is success for these calls. The record is not written to, so after a failed
   receive it still holds what the caller put there. */
#define NO_TRANSPORT 0xFFFF

/* The stand-in's mark: the tool (cli/library.cpp) refuses a transport that
 * exports it, and says what it is, rather than failing every request. */
TRAVEX_API extern const char zel2_link_stand_in[];
TRAVEX_API const char zel2_link_stand_in[] = "the link-time stand-in of libtravex.so: every operation fails";

uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return NO_TRANSPORT;
}
uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return NO_TRANSPORT;
}
uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record) { (void)link; (void)record; return NO_TRANSPORT; }
