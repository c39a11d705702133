// The simulator as the transport library: the five operations, served by one
// controller for the whole process, or by one per link (ZEL2_SIM_PER_LINK). Settings come from the environment at the
// first call (settings.hpp; docs/tools.md lists them). When one does not
// read, every call fails with kBadSetting and the reason is reported once.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "controller.hpp"
#include "exchange_trace.hpp"
#include "links.hpp"
#include "replay.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "transport.hpp"
#include "travex_contract.h"

namespace {

using namespace zelsim;

// The controller and the trace, or none when a setting does not read; a
// replay in place of the controller, or a controller per link. Calls go
// through one transport, whose replies come from the controller or the
// replay's trace (a transport per link with a controller per link).
struct Simulator {
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Transport> model;
    std::unique_ptr<Replay> replay;
    Transport* transport = nullptr;
    std::unique_ptr<LinkControllers> links;
    std::unique_ptr<ExchangeTrace> trace;
    bool ready() const noexcept { return transport != nullptr || links; }
};

Simulator start() {
    Simulator simulator;
    LoadedConfiguration loaded = loadConfiguration([](const char* name) { return std::getenv(name); });
    if (loaded.configuration && !loaded.configuration->trace.empty())
        simulator.trace =
            ExchangeTrace::open(loaded.configuration->trace, loaded.configuration->traceTime, loaded.problem);
    if (!loaded.configuration || !loaded.problem.empty()) {
        reportLine("zel2 simulator: " + loaded.problem + "; every call fails with " + std::to_string(kBadSetting));
        return simulator;
    }
    Configuration& configuration = *loaded.configuration;
    if (configuration.replay) {
        const auto wait = [](std::chrono::milliseconds time) {
            if (time.count() > 0) std::this_thread::sleep_for(time);
        };
        std::string problem;
        simulator.replay =
            Replay::open(*configuration.replay, std::move(configuration.faults), wait, reportLine, problem);
        if (!simulator.replay) {
            simulator.trace.reset();
            reportLine("zel2 simulator: " + problem + "; every call fails with " + std::to_string(kBadSetting));
        } else {
            simulator.transport = &simulator.replay->transport();
        }
        return simulator;
    }
    if (configuration.perLink) {
        simulator.links = std::make_unique<LinkControllers>(std::move(configuration.controller), configuration.busy,
                                                            std::move(configuration.faults));
        return simulator;
    }
    simulator.controller = std::make_unique<Controller>(std::move(configuration.controller));
    simulator.model =
        std::make_unique<Transport>(*simulator.controller, configuration.busy, std::move(configuration.faults));
    simulator.transport = simulator.model.get();
    return simulator;
}

Simulator& simulator() {
    static Simulator simulator = start();
    return simulator;
}

// Nothing thrown may cross into the caller.
template <typename Call>
uint16_t guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return kFailure;
    }
}

uint16_t send(uint32_t link, void* record, Operation operation, std::optional<uint32_t> timeout) noexcept {
    return guarded([&] {
        Simulator& simulation = simulator();
        if (!simulation.ready()) return static_cast<uint16_t>(kBadSetting);
        const std::string request = simulation.trace ? requestField(record, sendRoom(operation)) : std::string();
        const Began began = Began::now();
        const uint16_t result = guarded([&] {
            if (simulation.links) return simulation.links->send(link, operation, timeout, record, sendRoom(operation));
            return simulation.transport->send(link, operation, timeout, record, sendRoom(operation));
        });
        if (simulation.trace) simulation.trace->sent(link, operation, timeout, request, result, began);
        return result;
    });
}

uint16_t receive(uint32_t link, void* record, Operation operation, std::optional<uint32_t> timeout) noexcept {
    return guarded([&] {
        Simulator& simulation = simulator();
        if (!simulation.ready()) return static_cast<uint16_t>(kBadSetting);
        const Began began = Began::now();
        const uint16_t result = guarded([&] {
            if (simulation.links) return simulation.links->receive(link, operation, timeout, record);
            return simulation.transport->receive(link, operation, timeout, record);
        });
        if (simulation.trace) simulation.trace->received(link, operation, timeout, record, result, began);
        return result;
    });
}

}  // namespace

extern "C" uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) {
    return send(link, record, Operation::send, std::nullopt);
}

extern "C" uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record) {
    return receive(link, record, Operation::receive, std::nullopt);
}

extern "C" uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    return receive(link, record, Operation::receiveTimeout, timeout);
}

extern "C" uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    return send(link, record, Operation::sendTimeout, timeout);
}

extern "C" uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record) {
    return send(link, record, Operation::sendLong, std::nullopt);
}
