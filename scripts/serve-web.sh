#!/usr/bin/env bash
# Builds the WebAssembly module, the npm package around it (build-web/package,
# for `npm pack`) and the page that uses it (web/) with emscripten, and serves
# the page on this machine only: http://localhost:PORT/ (default 8017).
#   scripts/serve-web.sh [PORT]
# Environment: SHEEN_WEB_BUILD (build directory, default build-web).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${1:-8017}"
build="${SHEEN_WEB_BUILD:-$root/build-web}"

"$root/scripts/bootstrap.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/web" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/emscripten.cmake"
fi
cmake --build "$build" --target sheen_site

echo "npm package staged in $build/package (npm pack $build/package makes the tarball)"
echo "serving $build/site on http://localhost:$port/ (Ctrl-C stops)"
# Cross-origin isolation gives the worklet's clock 5 us steps instead of 100.
exec python3 - "$port" "$build/site" <<'PY'
import functools, http.server, sys

class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

port, root = int(sys.argv[1]), sys.argv[2]
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=root))
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
