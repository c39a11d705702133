#include "settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zelsim::test {
namespace {

using Variables = std::map<std::string, std::string>;

// The lookup keeps a reference to the map and returns pointers into it, so the map must live as
// long as the lookup is used. A temporary map is enough within one call of loadConfiguration. A
// variable that is absent gives null, while one set to nothing gives an empty string.
Environment from(const Variables& variables) {
    return [&variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

#if defined(_WIN32)
const Variables kHome = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
const std::filesystem::path kDefault = std::filesystem::path("C:\\Users\\u\\AppData\\Local") / "zel2-sim";
#else
const Variables kHome = {{"HOME", "/home/u"}};
const std::filesystem::path kDefault = "/home/u/.local/state/zel2-sim";
#endif

// The map is taken by value, so kHome stays as it is and calls can be nested to set several
// variables.
Variables with(Variables variables, const std::string& name, const std::string& value) {
    variables[name] = value;
    return variables;
}

TEST(SettingsTest, FolderDefaultsToTheUsersStateFolder) {
    struct Case {
        Variables variables;
        std::filesystem::path folder;  // empty: refused
    };
    // An empty or relative XDG_STATE_HOME counts as not set: with HOME the default applies, and
    // without it no folder is left and the load is refused. An empty ZEL2_SIM_DIR likewise falls
    // back to the default.
    const Case cases[] = {
#if defined(_WIN32)
        {kHome, kDefault},
        {{{"LOCALAPPDATA", ""}, {"HOME", "C:\\Users\\u"}}, {}},
        {with(kHome, "ZEL2_SIM_DIR", "C:\\controller"), "C:\\controller"},
#else
        {kHome, kDefault},
        {with(kHome, "XDG_STATE_HOME", "/var/state"), "/var/state/zel2-sim"},
        {with(kHome, "XDG_STATE_HOME", "relative"), kDefault},
        {with(kHome, "XDG_STATE_HOME", ""), kDefault},
        {{{"XDG_STATE_HOME", "relative"}}, {}},
        {with(kHome, "ZEL2_SIM_DIR", "/srv/controller"), "/srv/controller"},
#endif
        {{}, {}},
        {with(kHome, "ZEL2_SIM_DIR", ""), kDefault},
    };
    for (const Case& c : cases) {
        const LoadedConfiguration loaded = loadConfiguration(from(c.variables));
        if (c.folder.empty()) {
            EXPECT_FALSE(loaded.configuration) << c.folder;
            EXPECT_NE(loaded.problem.find("ZEL2_SIM_DIR"), std::string::npos) << loaded.problem;
        } else {
            ASSERT_TRUE(loaded.configuration) << loaded.problem;
            EXPECT_EQ(loaded.configuration->controller.folder, c.folder);
        }
    }
    // A relative ZEL2_SIM_DIR is taken from the current folder at the first call.
    const auto relative = loadConfiguration(from(with(kHome, "ZEL2_SIM_DIR", "here")));
    ASSERT_TRUE(relative.configuration);
    EXPECT_EQ(relative.configuration->controller.folder, std::filesystem::current_path() / "here");
}

TEST(SettingsTest, ValuesThatReadAreTakenAndOthersRefusedByName) {
    const auto plain = loadConfiguration(from(kHome));
    ASSERT_TRUE(plain.configuration);
    EXPECT_TRUE(plain.configuration->busy);
    EXPECT_EQ(plain.configuration->controller.memory, kDefaultMemory);
    EXPECT_EQ(plain.configuration->controller.repeatSegment, 0);
    EXPECT_EQ(plain.configuration->controller.store, StoreMode::close);
    EXPECT_FALSE(plain.configuration->perLink);
    const std::pair<const char*, StoreMode> modes[] = {
        {"close", StoreMode::close}, {"clean", StoreMode::clean}, {"open", StoreMode::open}};
    for (const auto& [name, mode] : modes) {
        const auto loaded = loadConfiguration(from(with(kHome, "ZEL2_SIM_STORE", name)));
        ASSERT_TRUE(loaded.configuration) << loaded.problem;
        EXPECT_EQ(loaded.configuration->controller.store, mode) << name;
    }

    const auto set = loadConfiguration(from(with(
        with(with(with(kHome, "ZEL2_SIM_MEMORY", "18446744073709551615"), "ZEL2_SIM_REPEAT", "65535"), "ZEL2_SIM_BUSY",
             "0"),
        "ZEL2_SIM_PER_LINK", "1")));
    ASSERT_TRUE(set.configuration) << set.problem;
    EXPECT_FALSE(set.configuration->busy);
    EXPECT_TRUE(set.configuration->perLink);
    EXPECT_EQ(set.configuration->controller.memory, UINT64_MAX);
    EXPECT_EQ(set.configuration->controller.repeatSegment, 65535);

    const std::pair<const char*, const char*> refused[] = {
        {"ZEL2_SIM_MEMORY", "abc"},  {"ZEL2_SIM_MEMORY", "12k"},  {"ZEL2_SIM_MEMORY", "-1"},
        {"ZEL2_SIM_MEMORY", " 12"},  {"ZEL2_SIM_MEMORY", "+12"},  {"ZEL2_SIM_MEMORY", "18446744073709551616"},
        {"ZEL2_SIM_REPEAT", "65536"}, {"ZEL2_SIM_REPEAT", "0x10"}, {"ZEL2_SIM_BUSY", "no"},
        {"ZEL2_SIM_BUSY", "00"},     {"ZEL2_SIM_STORE", "Close"}, {"ZEL2_SIM_STORE", "later"},
        {"ZEL2_SIM_STORE", "open "}, {"ZEL2_SIM_PER_LINK", "yes"},
    };
    for (const auto& [name, value] : refused) {
        const auto loaded = loadConfiguration(from(with(kHome, name, value)));
        EXPECT_FALSE(loaded.configuration) << name << "=" << value;
        // The line names the setting and quotes the value.
        EXPECT_NE(loaded.problem.find(std::string(name) + "=\"" + value + "\""), std::string::npos) << loaded.problem;
    }
}

}  // namespace
}  // namespace zelsim::test
