#include "links.hpp"

namespace zelsim {

std::string linkIdentity(uint32_t link) {
    // The name has 15 characters and its zero; a link of seven digits or more drops "SIM ".
    const std::string name = "SIM LINK " + std::to_string(link);
    return name.size() <= 15 ? name : "LINK " + std::to_string(link);
}

LinkControllers::Machine& LinkControllers::machine(uint32_t link) {
    const std::lock_guard lock(mutex_);
    Machine& machine = machines_[link];  // a map's elements stay where they are
    if (!machine.controller) {
        Settings settings = settings_;
        settings.folder = settings_.folder / ("link-" + std::to_string(link));
        machine.controller = std::make_unique<Controller>(std::move(settings), linkIdentity(link));
        machine.transport = std::make_unique<Transport>(*machine.controller, busy_, faults_);
    }
    return machine;
}

Controller& LinkControllers::controller(uint32_t link) { return *machine(link).controller; }

}  // namespace zelsim
