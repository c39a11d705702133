# Cross build for Windows with the mingw-w64 GCC of a Debian-like system.
# Included by the per-architecture toolchain files, which set ZEL2_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the full C++ thread library; its winpthread
# runtime is linked statically like the rest of the GCC runtime.
set(CMAKE_C_COMPILER ${ZEL2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEL2_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
