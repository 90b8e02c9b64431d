#!/usr/bin/env bash
# Installs the Debian packages sheen needs to build and test, if any are
# missing. Safe to run repeatedly; does nothing when everything is present.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config git
  googletest libgtest-dev libbenchmark-dev
  libmpfr-dev libsndfile1-dev libcairo2-dev libfftw3-dev
  lv2-dev lilv-utils sordi
  g++-mingw-w64-x86-64 wine64 wine
  valgrind libclang-rt-14-dev python3
  g++-aarch64-linux-gnu qemu-user libsndfile1-dev:arm64 libcairo2-dev:arm64
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libavformat-dev:arm64 libavcodec-dev:arm64 libavutil-dev:arm64
  emscripten nodejs chromium
  pipewire pipewire-bin gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good jackd2 jalv systemd
  binutils
  file
  # Build set: the program measures its output's loudness (ReplayGain tags)
  # and resamples Opus output (libswresample, also for the ARM64 build).
  libebur128-dev libebur128-dev:arm64 libswresample-dev:arm64
  # Test set: the batch recipe for a Slurm cluster runs on a one-node cluster.
  slurm-wlm munge
)
# Debian's npm is a package of its own; a node from elsewhere brings its own
# npm and conflicts with Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)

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
