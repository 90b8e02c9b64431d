# Toolchain for the WebAssembly build (web/CMakeLists.txt): the Emscripten
# platform file of the installed emscripten, found through em-config or in
# Debian's location.
#   cmake -S web -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
if(NOT SHEEN_EMSCRIPTEN_ROOT)
  find_program(SHEEN_EM_CONFIG em-config)
  if(SHEEN_EM_CONFIG)
    execute_process(COMMAND ${SHEEN_EM_CONFIG} EMSCRIPTEN_ROOT
      OUTPUT_VARIABLE SHEEN_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT SHEEN_EMSCRIPTEN_ROOT OR NOT EXISTS ${SHEEN_EMSCRIPTEN_ROOT})
    set(SHEEN_EMSCRIPTEN_ROOT /usr/share/emscripten)
  endif()
  set(SHEEN_EMSCRIPTEN_ROOT ${SHEEN_EMSCRIPTEN_ROOT} CACHE PATH "Emscripten installation")
endif()
set(EMSCRIPTEN_ROOT_PATH ${SHEEN_EMSCRIPTEN_ROOT})
include(${SHEEN_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# emcc's JavaScript passes need the acorn module that Debian keeps in
# /usr/share/nodejs, where a node that is not Debian's does not look: every
# link step gets it on NODE_PATH.
set(SHEEN_NODE_PATH /usr/share/nodejs)
if(NOT "$ENV{NODE_PATH}" STREQUAL "")
  set(SHEEN_NODE_PATH "$ENV{NODE_PATH}:/usr/share/nodejs")
endif()
set(CMAKE_C_LINKER_LAUNCHER env "NODE_PATH=${SHEEN_NODE_PATH}")
set(CMAKE_CXX_LINKER_LAUNCHER env "NODE_PATH=${SHEEN_NODE_PATH}")
