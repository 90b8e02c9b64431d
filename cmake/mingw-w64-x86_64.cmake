# Cross-compiles for 64-bit Windows with the Debian mingw-w64 toolchain.
#
# The posix thread-model compilers are preferred: the core's detector lock is
# a std::mutex, which GCC's win32 thread model does not provide. The
# winpthread runtime that model needs is linked statically (together with
# libgcc and libstdc++), so the binaries import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_sheen_triple x86_64-w64-mingw32)

find_program(_sheen_mingw_cc NAMES ${_sheen_triple}-gcc-posix ${_sheen_triple}-gcc REQUIRED)
find_program(_sheen_mingw_cxx NAMES ${_sheen_triple}-g++-posix ${_sheen_triple}-g++ REQUIRED)
find_program(_sheen_mingw_rc NAMES ${_sheen_triple}-windres)

set(CMAKE_C_COMPILER ${_sheen_mingw_cc})
set(CMAKE_CXX_COMPILER ${_sheen_mingw_cxx})
if(_sheen_mingw_rc)
  set(CMAKE_RC_COMPILER ${_sheen_mingw_rc})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_sheen_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable and DLL carries its own runtime: no libstdc++-6.dll,
# libgcc_s_seh-1.dll or libwinpthread-1.dll next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests that run cross-built programs go through wine when it is available.
find_program(_sheen_wine NAMES wine wine64)
if(_sheen_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_sheen_wine})
endif()
