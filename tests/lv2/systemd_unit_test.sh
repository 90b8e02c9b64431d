#!/usr/bin/env bash
# The systemd user unit must pass systemd's own checks (sections, keys, an
# executable command, the units it depends on) without a running manager.
#   systemd_unit_test.sh WORK_DIR UNIT
set -euo pipefail
work=$1 unit=$2
. "$(dirname "$0")/host_lib.sh"
require systemd-analyze
rm -rf "$work" && mkdir -p "$work" && cd "$work"
mkdir -m 700 run
cp "$unit" .
XDG_RUNTIME_DIR=$work/run timeout 60 systemd-analyze verify --user "./$(basename "$unit")"
echo "$(basename "$unit") verified"
