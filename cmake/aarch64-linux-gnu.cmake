# Cross build for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and the
# arm64 multiarch packages of the dependencies (libtinyxml2-dev:arm64, libgtest-dev:arm64, ...),
# as scripts/deps aarch64 installs them. Programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch look-up: libraries and package files in /usr/lib/aarch64-linux-gnu, never the host's
# /usr/lib/x86_64-linux-gnu; headers are shared in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program the build or the tests start goes through the emulator, whether or not a binfmt
# handler is registered on the machine. No -L prefix: with -L /usr/aarch64-linux-gnu the cross
# package's loader pairs with the multiarch libc of /usr/lib/aarch64-linux-gnu (a different build)
# and programs hang in their first pthread_create; without it both loader and libc come from the
# arm64 multiarch packages.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(OSTREC_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
  if(NOT OSTREC_QEMU_AARCH64)
    message(FATAL_ERROR "qemu-aarch64 not found: run scripts/deps aarch64")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREC_QEMU_AARCH64})
endif()
