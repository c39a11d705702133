/* Libraries the tool must refuse as its transport (cli/CMakeLists.txt builds
 * them): with TRANSPORT_FUNCTIONS the five functions, under a SONAME or file
 * the library does not bind to; without, a library with none of them. */
#include <stdint.h>

#include "travex_contract.h"

#if defined(TRANSPORT_FUNCTIONS)
uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) { (void)link; (void)record; return 0xFFFF; }
uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record) { (void)link; (void)record; return 0xFFFF; }
uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return 0xFFFF;
}
uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    (void)link; (void)record; (void)timeout; return 0xFFFF;
}
uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record) { (void)link; (void)record; return 0xFFFF; }
#else
int not_a_transport(void) { return 0; }
#endif
