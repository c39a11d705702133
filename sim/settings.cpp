#include "settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelsim {
namespace {

constexpr const char* kFolderName = "zel2-sim";

// Set and not empty.
const char* present(const Environment& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Decimal digits only, within max; no sign, no space, no suffix.
std::optional<uint64_t> decimal(const char* text, uint64_t max) {
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into the largest
    // value, so the first character must already be a digit.
    if (*text < '0' || *text > '9') return std::nullopt;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // With max 65535, "12k" stops at the k and "65536" is above max; both are refused.
    if (*end != '\0' || errno == ERANGE || value > max) return std::nullopt;
    return value;
}

std::string refused(const char* name, const char* value, const char* expected) {
    return std::string(name) + "=\"" + value + "\" does not read: " + expected;
}

// 0 or 1; false with problem set for anything else.
bool flag(const Environment& environment, const char* name, bool& value, std::string& problem) {
    const char* text = present(environment, name);
    // value keeps the caller's default, so an unset ZEL2_SIM_BUSY leaves busy true.
    if (text == nullptr) return true;
    if (std::string(text) != "0" && std::string(text) != "1") {
        problem = refused(name, text, "0 or 1");
        return false;
    }
    value = text[0] == '1';
    return true;
}

// When a download becomes the program, by its name.
std::optional<StoreMode> storeMode(std::string_view name) {
    constexpr std::pair<std::string_view, StoreMode> kModes[] = {
        {"close", StoreMode::close}, {"clean", StoreMode::clean}, {"open", StoreMode::open}};
    for (const auto& [known, mode] : kModes)
        if (name == known) return mode;
    return std::nullopt;
}

}  // namespace

std::filesystem::path defaultFolder(const Environment& environment, std::string& problem) {
    std::error_code ec;
    // A relative folder is tied to the current directory of this call, so a later change of
    // directory does not move it.
    if (const char* folder = present(environment, "ZEL2_SIM_DIR")) return std::filesystem::absolute(folder, ec);
#if defined(_WIN32)
    if (const char* local = present(environment, "LOCALAPPDATA"))
        return std::filesystem::path(local) / kFolderName;
    problem = "no folder for the controller: LOCALAPPDATA is not set, so set ZEL2_SIM_DIR";
#else
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    if (const char* state = present(environment, "XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / kFolderName;
    if (const char* home = present(environment, "HOME"))
        return std::filesystem::path(home) / ".local" / "state" / kFolderName;
    problem = "no folder for the controller: neither XDG_STATE_HOME nor HOME is set, so set ZEL2_SIM_DIR";
#endif
    return {};
}

LoadedConfiguration loadConfiguration(const Environment& environment) {
    LoadedConfiguration loaded;
    Configuration configuration;
    // A replay answers from its trace and neither uses nor writes a folder.
    if (const char* replay = present(environment, "ZEL2_SIM_REPLAY")) {
        ReplaySettings settings;
        settings.trace = replay;
        if (const char* positions = present(environment, "ZEL2_SIM_REPLAY_POS")) settings.positions = positions;
        if (!flag(environment, "ZEL2_SIM_REPLAY_TIMING", settings.timing, loaded.problem)) return loaded;
        configuration.replay = std::move(settings);
    } else {
        configuration.controller.folder = defaultFolder(environment, loaded.problem);
        if (!loaded.problem.empty()) return loaded;
    }

    if (const char* memory = present(environment, "ZEL2_SIM_MEMORY")) {
        const auto value = decimal(memory, UINT64_MAX);
        if (!value) {
            loaded.problem = refused("ZEL2_SIM_MEMORY", memory, "a number of bytes, in decimal");
            return loaded;
        }
        configuration.controller.memory = *value;
    }
    if (const char* repeat = present(environment, "ZEL2_SIM_REPEAT")) {
        const auto value = decimal(repeat, 0xFFFF);
        if (!value) {
            loaded.problem = refused("ZEL2_SIM_REPEAT", repeat, "a segment number from 0 to 65535");
            return loaded;
        }
        configuration.controller.repeatSegment = static_cast<uint16_t>(*value);
    }
    if (const char* store = present(environment, "ZEL2_SIM_STORE")) {
        const auto mode = storeMode(store);
        if (!mode) {
            loaded.problem = refused("ZEL2_SIM_STORE", store, "close, clean or open");
            return loaded;
        }
        configuration.controller.store = *mode;
    }
    if (!flag(environment, "ZEL2_SIM_BUSY", configuration.busy, loaded.problem)) return loaded;
    if (!flag(environment, "ZEL2_SIM_PER_LINK", configuration.perLink, loaded.problem)) return loaded;
    auto faults = loadFaultPlan(environment("ZEL2_SIM_FAULTS"), loaded.problem);
    if (!faults) return loaded;
    configuration.faults = std::move(*faults);
    if (const char* trace = present(environment, "ZEL2_SIM_TRACE")) configuration.trace = trace;
    if (!flag(environment, "ZEL2_SIM_TRACE_TIME", configuration.traceTime, loaded.problem)) return loaded;
    loaded.configuration = std::move(configuration);
    return loaded;
}

}  // namespace zelsim
