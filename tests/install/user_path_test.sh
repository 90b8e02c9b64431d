#!/usr/bin/env bash
# The user's path through the installed Debian packages, as an ordinary user
# on a machine where they were installed with apt: the program from PATH
# (same bits as the build's own), its manual page, the plugin as hosts find
# it, a C program built with pkg-config and a CMake project with
# find_package, both run without LD_LIBRARY_PATH, and the user unit's
# ExecStart run literally against a private PipeWire daemon. Then the same
# program installed by `cmake --install` under a private prefix.
#   user_path_test.sh CLONE WORK_DIR
# CLONE holds the test build (build/) and the demo build (build-demo/).
set -euo pipefail
clone=$(cd "$1" && pwd) work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "user-path: $*"; }
unset LD_LIBRARY_PATH LV2_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
rm -rf "$work" && mkdir -p "$work" && cd "$work"

step "sheen --version"
[ "$(command -v sheen)" = /usr/bin/sheen ] || fail "sheen on PATH is $(command -v sheen), not /usr/bin/sheen"
sheen --version | grep -qx "sheen $(dpkg-query -W -f='${Version}' sheen)" || fail "sheen --version: $(sheen --version)"

step "sheen enhance, compared with the build's output"
"$clone/build-demo/tools/make_demo_clip" clip.wav 4
sheen enhance -q clip.wav enhanced.wav
"$clone/build-demo/tools/sheen" enhance -q clip.wav enhanced_build.wav
cmp enhanced.wav enhanced_build.wav || fail "the packaged program's output differs from the build's"

step "man -w sheen"
[ "$(man -w sheen)" = /usr/share/man/man1/sheen.1.gz ] || fail "man -w sheen: $(man -w sheen 2>&1)"
MANPAGER="cat" man sheen | grep -q -- "--keep-latency" || fail "sheen(1) does not show the options"

step "lv2ls lists the plugin"
lv2ls | grep -qx "urn:sheen:lv2:enhance" || fail "lv2ls does not list urn:sheen:lv2:enhance: $(lv2ls)"

step "C program with pkg-config, run without LD_LIBRARY_PATH"
# Exactly the line a user types, the substitution split into words.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic "$clone/tests/consumer/consumer.c" -o consumer \
  $(pkg-config --cflags --libs sheen) -lm
./consumer /usr

step "CMake project with find_package(sheen)"
cmake -S "$clone/tests/consumer" -B consumer-build -G Ninja -DCMAKE_BUILD_TYPE=Release >cmake.log 2>&1 ||
  { cat cmake.log; fail "configuring the find_package project failed"; }
cmake --build consumer-build >>cmake.log 2>&1 || { cat cmake.log; fail "building it failed"; }
consumer-build/sheen_consumer /usr

step "the user unit's ExecStart against a private PipeWire daemon"
unit=/usr/lib/systemd/user/sheen-filter.service
mkdir -m 700 run
XDG_RUNTIME_DIR=$work/run timeout 60 systemd-analyze verify --user "$unit"
bash "$clone/tests/lv2/pipewire_test.sh" unit "$work/pipewire" /usr/lib/lv2 \
  "$clone/build/tests/lv2/sheen_lv2_reference" /usr/bin/sheen "$clone/tests/lv2/pipewire-daemon.conf" \
  "$clone/docs/pipewire-filter-chain.conf" "$unit"

step "the Python module: sheen.enhance gives the program's bits"
python3 - <<'PY' || fail "python3-sheen: sheen.enhance differs from the program"
import subprocess, numpy, sheen
rate = 44100
t = numpy.arange(3 * rate) / rate
x = numpy.stack([numpy.sin(2 * numpy.pi * 440 * t), numpy.sin(2 * numpy.pi * 660 * t)], axis=1).astype(numpy.float32) * 0.5
x.tofile("py_in.raw")
subprocess.run(["sheen", "enhance", "-q", "--raw", str(rate), "--format", "float", "py_in.raw", "py_out.wav"], check=True)
data = open("py_out.wav", "rb").read()
pos = 12
while data[pos:pos + 4] != b"data":
    pos += 8 + int.from_bytes(data[pos + 4:pos + 8], "little")
program = numpy.frombuffer(data[pos + 8:], dtype="<f4").reshape(-1, 2)
ours = sheen.enhance(x, rate)
assert sheen.__file__.startswith("/usr/lib/python3/dist-packages/"), sheen.__file__
assert ours.shape == x.shape and program.shape == x.shape, (ours.shape, program.shape)
assert ours.tobytes() == program.tobytes()
PY

step "cmake --install into a private prefix, program run from there"
prefix=$HOME/opt/sheen
rm -rf "$prefix"
cmake --install "$clone/build-demo" --prefix "$prefix" >install.log 2>&1 || { cat install.log; fail "cmake --install failed"; }
"$prefix/bin/sheen" --version
"$prefix/bin/sheen" enhance -q clip.wav enhanced_prefix.wav
cmp enhanced.wav enhanced_prefix.wav || fail "the program under $prefix gives other output"
rm -rf "$prefix"
step "all steps passed"
