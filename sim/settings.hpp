// The simulator's settings, read from the environment at the first call. A
// setting that is there but does not read is refused, not ignored: the
// simulator then fails every call and says once what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "controller.hpp"
#include "faults.hpp"
#include "replay.hpp"

namespace zelsim {

// The value of an environment variable, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

struct Configuration {
    Settings controller;
    bool busy = true;  // one busy answer before each reply
    FaultPlan faults;
    std::string trace;  // the trace's file, "-" for standard error; empty: no trace
    bool traceTime = false;
    std::optional<ReplaySettings> replay;  // ZEL2_SIM_REPLAY: answers come from a trace, not the model
    bool perLink = false;  // ZEL2_SIM_PER_LINK: each link a controller of its own (links.hpp)
};

struct LoadedConfiguration {
    std::optional<Configuration> configuration;
    std::string problem;  // what is wrong when there is no configuration, one line
};

LoadedConfiguration loadConfiguration(const Environment& environment);

// The controller's folder: ZEL2_SIM_DIR, or zel2-sim in the user's state
// folder (%LOCALAPPDATA% on Windows; $XDG_STATE_HOME, or ~/.local/state,
// elsewhere). Empty with the reason in problem when none can be named.
std::filesystem::path defaultFolder(const Environment& environment, std::string& problem);

}  // namespace zelsim
