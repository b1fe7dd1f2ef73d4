# Cross build for the handsets' 32-bit ARM with Debian's arm-linux-gnueabihf compiler and the
# target libraries of Debian's armhf multiarch packages (scripts/install-deps --arm).
#
#   cmake -S . -B build/arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Test programs run under qemu-arm; programs that the tests start themselves learn the same
# emulator from HANDSET_EMULATOR (tests/CMakeLists.txt, sim/core/emulator.h).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ARM_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ARM_TRIPLET}-g++)
# Multiarch: target libraries live in /usr/lib/arm-linux-gnueabihf, beside the host's own.
set(CMAKE_LIBRARY_ARCHITECTURE ${ARM_TRIPLET})

# pkg-config looks only at the target's .pc files. A wrapper rather than an environment
# variable, so that build-machine tools (the font generator) still see the host's packages.
set(PKG_CONFIG_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/${ARM_TRIPLET}-pkg-config CACHE FILEPATH
  "pkg-config for the ARM target")

# The emulated programs load the armhf multiarch runtime (/lib/ld-linux-armhf.so.3 and
# /lib/arm-linux-gnueabihf: libc6:armhf, libstdc++6:armhf), the same folder the target
# libraries come from. No "-L /usr/arm-linux-gnueabihf": that loader is the cross compiler's
# copy of the C library, whose version may differ from the multiarch libc.so.6 that it would
# then load, and a loader and C library of different builds crash (in pthread_create).
find_program(ARM_QEMU NAMES qemu-arm qemu-arm-static)
if(ARM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARM_QEMU})
endif()

# 64-bit file offsets: with 32-bit ones, the C library refuses to list a folder of a file
# system whose directory positions are 64-bit hashes (ext4 on a 64-bit build machine, through
# the emulator) and to stat files beyond 2 GiB. The handset's own C library does not need it.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
# GCC notes every standard-library call whose argument passing changed in GCC 7.1 (-Wpsabi):
# nothing here links against objects built before then.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
