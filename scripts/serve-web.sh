#!/usr/bin/env bash
# Builds the WebAssembly module and the page (web/) with emscripten and serves
# them on this machine only: http://localhost:PORT/ (default 8017).
#   scripts/serve-web.sh [PORT]
# Environment: SHEEN_WEB_BUILD (build directory, default build-web).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${1:-8017}"
build="${SHEEN_WEB_BUILD:-$root/build-web}"

"$root/scripts/bootstrap.sh"
# emcc's JavaScript tools need acorn, which Debian keeps in /usr/share/nodejs;
# a node that is not Debian's does not look there by itself.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/web" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/emscripten.cmake"
fi
cmake --build "$build" --target sheen_site

echo "serving $build/site on http://localhost:$port/ (Ctrl-C stops)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$build/site"
