#!/usr/bin/env bash
# Times sheen.enhance against the library called from C on five minutes of
# stereo float audio, in the build tree's Release build (build-release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${SHEEN_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "${SHEEN_JOBS:-6}" --target sheen_python sheen_enhance_c_bench make_demo_clip >/dev/null
PYTHONPATH=$build_dir/python /usr/bin/python3 python/bench/bench_enhance.py \
  "$build_dir/python/sheen_enhance_c_bench" "$build_dir/tools/make_demo_clip" "$@"
