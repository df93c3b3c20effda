# Cross build for windows/amd64 with Debian's mingw-w64:
#   scripts/windows/deps.sh
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The static libraries come from the prefix that scripts/windows/deps.sh
# builds; KORVANE_MINGW_PREFIX (a cache variable or the environment) names
# another one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The -posix variants: the -win32 ones, which the plain names may point at,
# have no std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")
# Lets a build tree run its Windows programs (tests, generators) under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

if(NOT KORVANE_MINGW_PREFIX)
  if(DEFINED ENV{KORVANE_MINGW_PREFIX} AND NOT "$ENV{KORVANE_MINGW_PREFIX}" STREQUAL "")
    set(KORVANE_MINGW_PREFIX "$ENV{KORVANE_MINGW_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KORVANE_MINGW_PREFIX "$ENV{XDG_CACHE_HOME}/korvane-mingw/current")
  else()
    set(KORVANE_MINGW_PREFIX "$ENV{HOME}/.cache/korvane-mingw/current")
  endif()
endif()
set(KORVANE_MINGW_PREFIX "${KORVANE_MINGW_PREFIX}" CACHE PATH "Where the windows/amd64 static libraries are")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_MINGW_PREFIX)

# Libraries and headers from the prefix and the mingw sysroot only;
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${KORVANE_MINGW_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: one korvane.exe that needs no DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# libcurl, libzip and uriparser are linked in, not imported from DLLs: their
# headers must not declare their functions __declspec(dllimport).
set(KORVANE_MINGW_STATIC_DEFINES "-DCURL_STATICLIB -DZIP_STATIC -DURI_STATIC_BUILD")
# The prefix's headers by one fixed path, whoever's cache holds them.
set(korvane_prefix_map "-ffile-prefix-map=${KORVANE_MINGW_PREFIX}=/usr/src/korvane-deps/prefix")
set(CMAKE_C_FLAGS_INIT "${KORVANE_MINGW_STATIC_DEFINES} ${korvane_prefix_map}")
set(CMAKE_CXX_FLAGS_INIT "${KORVANE_MINGW_STATIC_DEFINES} ${korvane_prefix_map}")
# No time stamp in the PE header: the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
