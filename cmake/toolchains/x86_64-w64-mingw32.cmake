# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads),
# the C and C++ runtimes linked statically, tests run under Wine.
#
# The cross-built libraries (scripts/build-windows-deps) live in a cache
# folder outside the clone, named by ZENTARIX_WIN_DEPS_PREFIX (cache
# variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(zentarix_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zentarix_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zentarix_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${zentarix_mingw}-windres)

if(NOT ZENTARIX_WIN_DEPS_PREFIX AND DEFINED ENV{ZENTARIX_WIN_DEPS_PREFIX})
  set(ZENTARIX_WIN_DEPS_PREFIX "$ENV{ZENTARIX_WIN_DEPS_PREFIX}")
endif()
# try_compile projects get the same setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENTARIX_WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${zentarix_mingw})
if(ZENTARIX_WIN_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZENTARIX_WIN_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: no libstdc++/libgcc/winpthread DLLs
# to ship or to put on Wine's path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 API level (final path of a handle, Unicode environment blocks).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# CTest runs the test programs (and GoogleTest's discovery) through Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
