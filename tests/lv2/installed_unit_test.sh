#!/usr/bin/env bash
# The systemd user unit as `cmake --install` puts it under a prefix of its
# own (not the one the build was configured with): it must pass systemd's
# checks, and its ExecStart, run literally, must bring up "sheen enhancer" in
# a private PipeWire daemon and pass audio (pipewire_test.sh unit). The
# program and the bundle are the installed copies too.
#   installed_unit_test.sh WORK_DIR BUILD_DIR REFERENCE_TOOL DAEMON_CONF FRAGMENT
set -euo pipefail
work=$1 build=$2 ref=$3 daemon_conf=$4 fragment=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/host_lib.sh"
require systemd-analyze pipewire
rm -rf "$work" && mkdir -p "$work" && cd "$work"
prefix=$work/installed
cmake --install "$build" --prefix "$prefix" >install.log 2>&1 || { cat install.log; fail "cmake --install failed"; }
unit=$prefix/lib/systemd/user/sheen-filter.service
[ -f "$unit" ] || fail "no unit installed at $unit"

mkdir -m 700 run
XDG_RUNTIME_DIR=$work/run timeout 60 systemd-analyze verify --user "$unit"
echo "$unit verified"
# The configuration the unit names must be the installed one.
unit_exec_start "$unit"
printf '%s\n' "${unit_command[@]}" | grep -qx "$prefix/share/sheen/pipewire/sheen-filter.conf" ||
  fail "ExecStart does not name the installed configuration: ${unit_command[*]}"

bash "$here/pipewire_test.sh" unit "$work/pipewire" "$prefix/lib/lv2" "$ref" "$prefix/bin/sheen" \
  "$daemon_conf" "$fragment" "$unit"
