# Static build of korvane for linux/amd64 or linux/arm64 on Debian 12, one
# executable that needs no library of the machine it runs on:
#   scripts/portable/deps.sh amd64
#   cmake -S . -B build-linux-amd64 -G Ninja -DKORVANE_PORTABLE=ON \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/linux-static.cmake -DKORVANE_LINUX_ARCH=amd64
# KORVANE_LINUX_ARCH (a cache variable or the environment; amd64 unless
# named) chooses the target: arm64 is cross-built with Debian's
# aarch64-linux-gnu compilers and run under qemu-aarch64-static. libcurl,
# libzip and uriparser come from the prefix that scripts/portable/deps.sh
# builds (KORVANE_LINUX_PREFIX names another one); OpenSSL, zlib and
# libdeflate are Debian's static archives of the target's architecture.
if(NOT KORVANE_LINUX_ARCH)
  if(DEFINED ENV{KORVANE_LINUX_ARCH} AND NOT "$ENV{KORVANE_LINUX_ARCH}" STREQUAL "")
    set(KORVANE_LINUX_ARCH "$ENV{KORVANE_LINUX_ARCH}")
  else()
    set(KORVANE_LINUX_ARCH amd64)
  endif()
endif()
set(KORVANE_LINUX_ARCH "${KORVANE_LINUX_ARCH}" CACHE STRING "linux/amd64 or linux/arm64")

if(KORVANE_LINUX_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
  set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
  # Lets a build tree run its arm64 programs (the unit tests' discovery).
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
  # Programs from the build machine; libraries of arm64 only, from its
  # multiarch folder: pkg-config (which FindOpenSSL asks first) is told so.
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
  # glibc is linked in, so it is the one with the release's fixes: Debian's
  # multiarch libc6-dev:arm64 (the same version as the build machine's own
  # glibc), not the copy the cross compiler came with, which stays at the
  # release's first version. Its headers and archives go before the cross
  # compiler's; the compiler's own headers and libstdc++'s come first, as
  # the compiler orders them.
  execute_process(COMMAND aarch64-linux-gnu-gcc -dumpversion OUTPUT_VARIABLE korvane_gcc_major
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND aarch64-linux-gnu-gcc -print-file-name=include OUTPUT_VARIABLE korvane_gcc_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(korvane_cxx_include /usr/aarch64-linux-gnu/include/c++/${korvane_gcc_major})
  set(korvane_c_include "-isystem ${korvane_gcc_include} -isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
  set(CMAKE_C_FLAGS_INIT "-nostdinc ${korvane_c_include}")
  set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${korvane_cxx_include} -isystem ${korvane_cxx_include}/aarch64-linux-gnu -isystem ${korvane_cxx_include}/backward ${korvane_c_include}")
  set(korvane_link_glibc "-B/usr/lib/aarch64-linux-gnu/ -L/usr/lib/aarch64-linux-gnu")
elseif(KORVANE_LINUX_ARCH STREQUAL "amd64")
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
else()
  message(FATAL_ERROR "KORVANE_LINUX_ARCH is amd64 or arm64, not ${KORVANE_LINUX_ARCH}")
endif()

if(NOT KORVANE_LINUX_PREFIX)
  if(DEFINED ENV{KORVANE_LINUX_PREFIX} AND NOT "$ENV{KORVANE_LINUX_PREFIX}" STREQUAL "")
    set(KORVANE_LINUX_PREFIX "$ENV{KORVANE_LINUX_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KORVANE_LINUX_PREFIX "$ENV{XDG_CACHE_HOME}/korvane-linux/${KORVANE_LINUX_ARCH}/current")
  else()
    set(KORVANE_LINUX_PREFIX "$ENV{HOME}/.cache/korvane-linux/${KORVANE_LINUX_ARCH}/current")
  endif()
endif()
set(KORVANE_LINUX_PREFIX "${KORVANE_LINUX_PREFIX}" CACHE PATH "Where the static libcurl, libzip and uriparser are")
# try_compile projects read this file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_LINUX_ARCH KORVANE_LINUX_PREFIX)

# Debug information in everything built with this file (the libraries of
# the prefix too), so that a release's crash can be read: the packages carry
# the executable stripped, its debug information goes beside them. No path
# of the machine that built it stays inside: the prefix's headers are named
# by one fixed path, whoever's cache holds them (scripts/deps/common.sh and
# CMakeLists.txt map the sources and build trees alike).
string(APPEND CMAKE_C_FLAGS_INIT " -g -ffile-prefix-map=${KORVANE_LINUX_PREFIX}=/usr/src/korvane-deps/prefix")
string(APPEND CMAKE_CXX_FLAGS_INIT " -g -ffile-prefix-map=${KORVANE_LINUX_PREFIX}=/usr/src/korvane-deps/prefix")

# The prefix first, then the system's (for arm64 its multiarch) archives.
list(PREPEND CMAKE_PREFIX_PATH "${KORVANE_LINUX_PREFIX}")
# Static archives only, glibc's and the compiler's runtime included.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${korvane_link_glibc}")
