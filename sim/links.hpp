// Several controllers on one PC (ZEL2_SIM_PER_LINK=1): each link reaches a
// controller of its own, with its own folder (link-N in the simulator's
// folder), its own state and its own transport, and an identification that
// names the link, so that a host can tell two machines apart and notice two
// links swapped. Each link's transport follows the whole fault plan; its
// rules count per link as they always do, so a plan gives the same run with
// one controller or many.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "controller.hpp"
#include "faults.hpp"
#include "transport.hpp"

namespace zelsim {

// The identification's name for the controller on link: "SIM LINK 3".
std::string linkIdentity(uint32_t link);

class LinkControllers {
public:
    // settings.folder holds the links' folders; every controller takes the other settings as they are.
    LinkControllers(Settings settings, bool busy, FaultPlan faults)
        : settings_(std::move(settings)), busy_(busy), faults_(std::move(faults)) {}

    uint16_t send(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record, std::size_t room) {
        return of(link).send(link, operation, timeout, record, room);
    }
    uint16_t receive(uint32_t link, Operation operation, std::optional<uint32_t> timeout, void* record) {
        return of(link).receive(link, operation, timeout, record);
    }
    uint16_t send(uint32_t link, void* record, std::size_t room) { return of(link).send(link, record, room); }
    uint16_t receive(uint32_t link, void* record) { return of(link).receive(link, record); }

    // The controller of link, made at its first use.
    Controller& controller(uint32_t link);

private:
    struct Machine {
        std::unique_ptr<Controller> controller;
        std::unique_ptr<Transport> transport;
    };
    Machine& machine(uint32_t link);
    Transport& of(uint32_t link) { return *machine(link).transport; }

    Settings settings_;
    bool busy_;
    FaultPlan faults_;
    std::mutex mutex_;  // guards the map only: each transport has its own lock
    std::map<uint32_t, Machine> machines_;
};

}  // namespace zelsim
