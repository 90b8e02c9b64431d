# Cross-compiles for 64-bit ARM Linux with Debian's aarch64-linux-gnu
# toolchain (g++-aarch64-linux-gnu). Libraries for the command-line program
# and the plugin come from Debian's arm64 multiarch packages
# (libsndfile1-dev:arm64 and the rest), found through pkg-config's arm64
# directories. Programs built here run on x86-64 under qemu-aarch64 with the
# cross sysroot, which is how the tests use them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_sheen_triple aarch64-linux-gnu)
find_program(_sheen_arm_cc NAMES ${_sheen_triple}-gcc REQUIRED)
find_program(_sheen_arm_cxx NAMES ${_sheen_triple}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${_sheen_arm_cc})
set(CMAKE_CXX_COMPILER ${_sheen_arm_cxx})

# The cross sysroot and the multiarch directories of the host's arm64
# packages; programs are always the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_sheen_triple} /usr/lib/${_sheen_triple})
set(CMAKE_LIBRARY_ARCHITECTURE ${_sheen_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_sheen_triple}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Cross-built programs run under user-mode emulation with the cross sysroot.
find_program(_sheen_qemu NAMES qemu-aarch64 qemu-aarch64-static)
if(_sheen_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_sheen_qemu};-L;/usr/${_sheen_triple})
endif()
