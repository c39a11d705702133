// The simulator as the transport library: the five operations, served by one
// controller for the whole process. Settings come from the environment at the
// first call (settings.hpp; docs/tools.md lists them). When one does not
// read, every call fails with kBadSetting and the reason is reported once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "controller.hpp"
#include "report.hpp"
#include "settings.hpp"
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

// The controller and its transport, or the reason there are none.
struct Simulator {
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Transport> transport;
};

Simulator start() {
    Simulator simulator;
    LoadedConfiguration loaded = loadConfiguration([](const char* name) { return std::getenv(name); });
    if (!loaded.configuration) {
        reportLine("zel2 simulator: " + loaded.problem + "; every call fails with " + std::to_string(kBadSetting));
        return simulator;
    }
    simulator.controller = std::make_unique<Controller>(std::move(loaded.configuration->controller));
    simulator.transport = std::make_unique<Transport>(*simulator.controller, loaded.configuration->busy);
    return simulator;
}

Transport* simulator() {
    static Simulator simulator = start();
    return simulator.transport.get();
}

// Nothing thrown may cross into the caller.
template <typename Operation>
uint16_t guarded(Operation operation) noexcept {
    try {
        Transport* transport = simulator();
        if (transport == nullptr) return kBadSetting;
        return operation(*transport);
    } catch (...) {
        return kFailure;
    }
}

}  // namespace

SIM_EXPORT uint16_t SIM_CALL travex_send(uint32_t link, void* record) {
    return guarded([&](Transport& transport) { return transport.send(link, record, kPlainSendBytes); });
}

SIM_EXPORT uint16_t SIM_CALL travex_receive(uint32_t link, void* record) {
    return guarded([&](Transport& transport) { return transport.receive(link, record); });
}

SIM_EXPORT uint16_t SIM_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t) {
    return guarded([&](Transport& transport) { return transport.receive(link, record); });
}

SIM_EXPORT uint16_t SIM_CALL travex_send_timeout(uint32_t link, void* record, uint32_t) {
    return guarded([&](Transport& transport) { return transport.send(link, record, kTimeoutSendBytes); });
}

SIM_EXPORT uint16_t SIM_CALL travex_send_long(uint32_t link, void* record) {
    return guarded([&](Transport& transport) { return transport.send(link, record, kLongSendBytes); });
}
