#!/usr/bin/env bash
# Installs the Debian packages sheen needs, if any are missing. Safe to run
# repeatedly; does nothing when everything is present.
#   bootstrap.sh --runtime   what building and running the library, the
#                            program and the plugin need (scripts/demo.sh)
#   bootstrap.sh [--all]     that and everything the tests use (scripts/test.sh)
set -euo pipefail

set_name=${1:---all}
case "$set_name" in
  --runtime | --all) ;;
  *) echo "usage: bootstrap.sh [--runtime|--all]" >&2; exit 2 ;;
esac

# Building and running the library, the program and the LV2 plugin.
runtime_packages=(
  g++ cmake ninja-build pkg-config
  libsndfile1-dev libcairo2-dev
  libavformat-dev libavcodec-dev libavutil-dev
  # the program measures its output's loudness (ReplayGain tags) and
  # resamples Opus output
  libebur128-dev libswresample-dev
  lv2-dev
)

# What the tests add, one area a line.
test_packages=(
  clang git python3 binutils file
  googletest libgtest-dev libbenchmark-dev libmpfr-dev libfftw3-dev
  lilv-utils sordi
  g++-mingw-w64-x86-64 wine64 wine
  valgrind libclang-rt-14-dev
  g++-aarch64-linux-gnu qemu-user libsndfile1-dev:arm64 libcairo2-dev:arm64
  libavformat-dev:arm64 libavcodec-dev:arm64 libavutil-dev:arm64
  libebur128-dev:arm64 libswresample-dev:arm64
  ffmpeg
  emscripten nodejs chromium
  # tsc checks the npm package's TypeScript declarations
  node-typescript
  pipewire pipewire-bin gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good jackd2 jalv systemd
  # Python module (python/): python3-dev, pybind11 and numpy build it; the
  # wheel build, the venv, pytest and the docs' example test it
  python3-dev pybind11-dev python3-numpy
  python3-pytest python3-venv python3-build python3-setuptools python3-wheel python3-soundfile
  # a one-node Slurm cluster for the batch recipe (tests/cli/slurm_test.cpp)
  slurm-wlm munge
  # Ardour 7 for the DAW export test (tests/lv2/ardour_test.sh, label hosts)
  ardour
  # the Debian packages: their build, lintian, the manual page, the arm64 cross build
  build-essential debhelper dh-python lintian help2man man-db crossbuild-essential-arm64 lv2-dev:arm64
)

packages=("${runtime_packages[@]}")
if [ "$set_name" = --all ]; then
  packages+=("${test_packages[@]}")
  # Debian's npm is a package of its own; a node from elsewhere brings its own
  # npm and conflicts with Debian's.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# The ARM64 cross build takes its libraries from Debian's arm64 packages.
if [[ " ${missing[*]}" == *":arm64"* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
# jackd2 asks whether to allow real-time priority; the tests need none.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
