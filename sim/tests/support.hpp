// Helpers of the simulator's tests: a fresh folder per test and requests
// written as hexadecimal text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace zelsim::test {

using Bytes = std::vector<uint8_t>;

// "3A 00 7B" -> {0x3A, 0x00, 0x7B}
inline Bytes hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes le16(unsigned v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

inline Bytes pad(Bytes b, std::size_t size) {
    b.resize(size, 0);
    return b;
}

// A folder of its own for the running test, empty: under ZEL2_SIM_TEST_TMP,
// which CTest sets, or else under the system's temporary folder, so that a
// test run by hand leaves nothing in the source tree.
inline std::filesystem::path freshFolder() {
    const char* root = std::getenv("ZEL2_SIM_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = (root != nullptr ? std::filesystem::path(root)
                                                    : std::filesystem::temp_directory_path() / "zel2-sim-tests") /
                                   (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Sets an environment variable; an existing one is kept unless replace is set.
inline void setEnvironment(const char* name, const std::string& value, bool replace) {
#if defined(_WIN32)
    if (!replace && std::getenv(name) != nullptr) return;
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), replace ? 1 : 0);
#endif
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zelsim::test
