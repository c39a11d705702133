# A freestanding MSVC-style toolchain: clang for the MSVC target
# ZEL2_MSVC_TARGET (i686-pc-windows-msvc or x86_64-pc-windows-msvc), lld-link,
# and no MSVC runtime or Windows SDK: the configure's test programs are
# static libraries, which need no linking, and nothing links the system's
# import libraries.
set(CMAKE_SYSTEM_NAME Windows)
if(ZEL2_MSVC_TARGET MATCHES "^i686")
    set(CMAKE_SYSTEM_PROCESSOR X86)
else()
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL2_MSVC_TARGET)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${ZEL2_MSVC_TARGET})
set(CMAKE_AR llvm-ar-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No system import libraries")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
