// The simulated controller's, the layer's state and the tests' own files'
// folders, one set for the whole test program: set before the simulator's
// first call reads its settings, which it does once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zel2host_tests {

class Folders : public ::testing::Environment {
public:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/zel2host-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "controller");
        std::filesystem::create_directories(root / "state");
        std::filesystem::create_directories(root / "files");
        ::setenv("ZEL2_SIM_DIR", (root / "controller").c_str(), 1);
        ::setenv("ZEL2_SIM_BUSY", "0", 1);
        ::setenv("ZEL2_STATE_DIR", (root / "state").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static inline std::filesystem::path root;
};

// Registered once, however many test files include this.
inline const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new Folders);

}  // namespace zel2host_tests
