# The libraries the build needs beyond the compiler, looked for together so
# that a missing one stops the configure with a single message that names
# every Debian package to install, or the option that does without it:
#  - GoogleTest for the tests (ZEL2_BUILD_TESTS): libgtest-dev, or for a
#    cross build its sources in /usr/src/googletest (googletest);
#  - CLI11, nlohmann-json and toml++ for the command-line tool (ZEL2_BUILD_TOOLS),
#    header-only: libcli11-dev, nlohmann-json3-dev, libtomlplusplus-dev.
# Google Benchmark (libbenchmark-dev) is optional: bench/ says when the
# benchmarks are left out.
set(zel2_missing "")
set(zel2_missing_options "")
if(ZEL2_BUILD_TESTS)
    find_package(GTest QUIET)
    set(ZEL2_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built when no GoogleTest is installed")
    if(NOT GTest_FOUND AND NOT EXISTS ${ZEL2_GTEST_SOURCE}/CMakeLists.txt)
        if(CMAKE_CROSSCOMPILING)
            list(APPEND zel2_missing "GoogleTest's sources in ${ZEL2_GTEST_SOURCE} (Debian: googletest)")
        else()
            list(APPEND zel2_missing "GoogleTest (Debian: libgtest-dev)")
        endif()
        list(APPEND zel2_missing_options "-DZEL2_BUILD_TESTS=OFF")
    endif()
endif()
if(ZEL2_BUILD_TOOLS)
    # Header-only; a cross build uses the build machine's headers.
    find_path(ZEL2_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    find_path(ZEL2_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    find_path(ZEL2_TOML_INCLUDE toml++/toml.h PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT ZEL2_CLI11_INCLUDE)
        list(APPEND zel2_missing "CLI11 (Debian: libcli11-dev)")
    endif()
    if(NOT ZEL2_JSON_INCLUDE)
        list(APPEND zel2_missing "nlohmann-json (Debian: nlohmann-json3-dev)")
    endif()
    if(NOT ZEL2_TOML_INCLUDE)
        list(APPEND zel2_missing "toml++ (Debian: libtomlplusplus-dev)")
    endif()
    if(NOT ZEL2_CLI11_INCLUDE OR NOT ZEL2_JSON_INCLUDE OR NOT ZEL2_TOML_INCLUDE)
        list(APPEND zel2_missing_options "-DZEL2_BUILD_TOOLS=OFF")
    endif()
endif()
if(zel2_missing)
    list(JOIN zel2_missing ", " missing)
    list(JOIN zel2_missing_options " " options)
    message(FATAL_ERROR "Missing: ${missing}. Install them, or configure with ${options}.")
endif()
