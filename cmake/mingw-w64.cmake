# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, which std::thread and std::mutex need).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKORVALIS_WINDOWS_DEPS="/cache/sqlite3-3.40.1;/cache/icu-72.1;..."
#
# KORVALIS_WINDOWS_DEPS lists the folders of the cross-built libraries
# (scripts/windows-deps.sh prints it); libraries, headers and CMake packages
# are looked up there and in the compiler's own sysroot only, never in the
# Linux system's folders.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVALIS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVALIS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVALIS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVALIS_MINGW}-windres)
set(CMAKE_AR ${KORVALIS_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVALIS_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects read this file again: hand the list on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVALIS_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVALIS_MINGW} ${KORVALIS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs what CMake itself would run (Debian keeps wine64 out of PATH);
# the project's tests use scripts/wine.sh with a prefix of their own.
find_program(KORVALIS_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(KORVALIS_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVALIS_WINE64})
endif()
