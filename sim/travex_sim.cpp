// The simulator as the transport library: the five operations, served by one
// controller for the whole process. Settings come from the environment at the
// first call:
//   ZEL2_SIM_DIR     folder of the program memory (default: zel2-sim in the
//                    current directory)
//   ZEL2_SIM_BUSY    0: replies are there at the first receive, no busy answer
//   ZEL2_SIM_MEMORY  program memory in bytes (default 1 MiB)
//   ZEL2_SIM_REPEAT  download segment to answer with 7 (send again) once per
//                    download (default: none)
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "controller.hpp"
#include "transport.hpp"

#if defined(_WIN32)
// Exported by ordinal through the definition file; __stdcall on 32-bit, as
// the transport's operations are there.
#define SIM_EXPORT extern "C"
#define SIM_CALL __stdcall
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#define SIM_CALL
#endif

namespace {

using namespace zelsim;

// A decimal number from the environment, or nothing.
std::optional<uint64_t> numberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') return std::nullopt;
    return value;
}

Settings settingsFromEnvironment() {
    Settings settings;
    const char* folder = std::getenv("ZEL2_SIM_DIR");
    std::error_code ec;
    settings.folder = std::filesystem::absolute(folder != nullptr && *folder != '\0' ? folder : "zel2-sim", ec);
    if (const auto memory = numberFromEnvironment("ZEL2_SIM_MEMORY")) settings.memory = *memory;
    if (const auto repeat = numberFromEnvironment("ZEL2_SIM_REPEAT"); repeat && *repeat <= 0xFFFF)
        settings.repeatSegment = static_cast<uint16_t>(*repeat);
    return settings;
}

bool busyFromEnvironment() {
    const char* busy = std::getenv("ZEL2_SIM_BUSY");
    return busy == nullptr || std::string(busy) != "0";
}

Transport& simulator() {
    static Controller controller(settingsFromEnvironment());
    static Transport transport(controller, busyFromEnvironment());
    return transport;
}

// Nothing thrown may cross into the caller.
template <typename Operation>
uint16_t guarded(Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return kFailure;
    }
}

}  // namespace

SIM_EXPORT uint16_t SIM_CALL travex_send(uint32_t link, void* record) {
    return guarded([&] { return simulator().send(link, record, kPlainSendBytes); });
}

SIM_EXPORT uint16_t SIM_CALL travex_receive(uint32_t link, void* record) {
    return guarded([&] { return simulator().receive(link, record); });
}

SIM_EXPORT uint16_t SIM_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t) {
    return guarded([&] { return simulator().receive(link, record); });
}

SIM_EXPORT uint16_t SIM_CALL travex_send_timeout(uint32_t link, void* record, uint32_t) {
    return guarded([&] { return simulator().send(link, record, kTimeoutSendBytes); });
}

SIM_EXPORT uint16_t SIM_CALL travex_send_long(uint32_t link, void* record) {
    return guarded([&] { return simulator().send(link, record, kLongSendBytes); });
}
