#!/usr/bin/env bash
# Prints the engine frame time of the portable path natively and as
# WebAssembly under node, on the same clip: builds the native core (build/)
# and the WebAssembly build (build-web/) when needed.
#   web/bench/run.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target sheen_static make_demo_clip >/dev/null
[ -f "$root/build-web/CMakeCache.txt" ] || cmake -S "$root/web" -B "$root/build-web" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/emscripten.cmake" >/dev/null
cmake --build "$root/build-web" --target sheen_frame_bench_node >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/build/tools/make_demo_clip" "$work/clip.wav" 6
c++ -std=c++20 -O2 -ffp-contract=off -fno-fast-math -DSHEEN_STATIC -I"$root/src" -I"$root/include" \
  "$root/web/bench/frame_bench.cpp" "$root/build/libsheen_static.a" -lpthread -o "$work/frame_bench"
echo "native:      $("$work/frame_bench" "$work/clip.wav" "$seconds")"
echo "WebAssembly: $(node --no-experimental-fetch "$root/build-web/sheen_frame_bench_node.js" "$work/clip.wav" "$seconds")"
