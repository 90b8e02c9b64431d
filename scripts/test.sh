#!/usr/bin/env bash
# Runs the whole default test suite: installs what is missing, builds with the
# default compiler and runs every CTest test except those labelled "long".
# Extra arguments are passed to ctest (e.g. -L unit, -R Detector).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

build_dir=${SHEEN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --label-exclude long \
  -j "$(nproc)" "$@"
