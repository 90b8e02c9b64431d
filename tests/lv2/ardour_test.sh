#!/usr/bin/env bash
# Ardour, headless, as a musician uses the plugin: a session with one stereo
# track carrying the plugin, exported with ardour7-export with the effect on,
# with the plugin's bypass control (also as a session stored before the
# plugin had an enable switch), with the host's own bypass switch and across
# switches automated both ways. Every export must line up with the
# input (Ardour compensates the reported 1536 frames in every mode), a
# bypassed export must be the input, a switch must cross-fade, and the
# effect-on export must be what docs/plugins.md says: sheen enhance of the
# material, where the material lies in the session.
#   ardour_test.sh WORK_DIR LV2_PATH REFERENCE_TOOL CLI
set -euo pipefail
work=$1 lv2_path=$2 ref=$3 cli=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/host_lib.sh"
require ardour7-lua ardour7-export python3

rm -rf "$work" && mkdir -p "$work/home" && cd "$work"
# Ardour's configuration, caches and plugin scan results stay in here.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
# The system's LV2 directory too, as a host sees it after installing: hosts
# take the names of plugin classes from the LV2 core bundle (core.lv2) there.
system_lv2=/usr/lib/lv2
[ -e "$system_lv2/sheen.lv2" ] && fail "$system_lv2/sheen.lv2 is installed; it would shadow the build's bundle"
export LV2_PATH=$lv2_path:$system_lv2

rate=48000
lead=24000      # silence ahead of the material in the session
frames=192000   # session length: the lead and 3.5 s of material
switch_at=96000
fade=28800      # the default 600 ms cross-fade, down and up

lua() {
  timeout 120 ardour7-lua "$here/ardour_session.lua" "$@" >>lua.log 2>&1 ||
    { tail -30 lua.log; fail "ardour7-lua $* failed"; }
}

# Ardour 7's headless tools now and then fail on their own: an export stalls
# for good (its main thread waiting on the butler thread, no plugin code on
# any stack; 1 export in 200 here, 1 in 85 with every core busy), or the
# recorded material comes out in three regions instead of two. Such a step starts again from its own
# beginning, three tries in all, each failure reported; a plugin that breaks
# Ardour fails every try, and every check on the results stays as it is.
tries=3
retry() {
  local what=$1 try
  shift
  for try in $(seq $tries); do
    "$@" && return 0
    echo "$what failed (try $try of $tries)" >&2
  done
  fail "$what failed $tries times"
}

# ardour_export NAME: the session in NAME/s to NAME.wav.
ardour_export() {
  timeout -k 10 60 ardour7-export -b float -s $rate -o "$work/$1.wav" "$work/$1/s" s >"$1.log" 2>&1 ||
    { tail -20 "$1.log"; return 1; }
}

# Ardour cannot import audio headless: record the backend's sine, then put
# the material in place of the recorded files and cut the region and the
# session to its length, without region fades.
"$ref" generate clip.wav $((frames - lead)) $rate
"$ref" pad clip.wav in.wav $lead >/dev/null

make_base() {
  local sources
  rm -rf base && mkdir base
  lua create "$work/base/s" s 4.5
  sources=(base/s/interchange/s/audiofiles/*%L.wav)
  [ ${#sources[@]} -eq 1 ] && [ -f "${sources[0]}" ] || { echo "no recorded source in the session" >&2; return 1; }
  "$ref" split in.wav "${sources[0]}" "${sources[0]%\%L.wav}%R.wav" || return 1
  rm -rf base/s/peaks/*
  python3 - base/s/s.ardour $frames <<'EOF' || return 1
import re, sys
path, frames = sys.argv[1], int(sys.argv[2])
xml = open(path).read()
length = frames * 5880  # Ardour's superclock ticks per frame at 48 kHz
xml, regions = re.subn(r'(<Region [^>]*length=")a\d+@', r'\g<1>a%d@' % length, xml)
xml, ranges = re.subn(r'(<Location [^>]*start="a0" end=")a\d+("[^>]*IsSessionRange)', r'\g<1>a%d\2' % length, xml)
xml, fades = re.subn(r'(<Region [^>]*)fade-in-active="1" fade-out-active="1"',
                     r'\1fade-in-active="0" fade-out-active="0"', xml)
if (regions, ranges, fades) != (2, 1, 2):
    sys.exit("unexpected session file: %d regions, %d session ranges, %d fades" % (regions, ranges, fades))
open(path, "w").write(xml)
EOF
}
retry "making the session" make_base
grep -q "^latency: 1536" lua.log || { cat lua.log; fail "Ardour does not see the latency of 1536 frames"; }
grep -q "^category: Spectral Plugin" lua.log || { grep category lua.log; fail "Ardour does not list the plugin as a spectral plugin"; }

set_and_export() {
  local mode=$1
  # The directory's name is the session's: Ardour finds its sources by it.
  rm -rf "$mode" && mkdir "$mode" && cp -r base/s "$mode/s"
  lua set "$work/$mode/s" s "$@"
  ardour_export "$mode"
}
export_mode() {
  retry "ardour7-export of mode $1" set_and_export "$@"
  grep "^mode $1:" lua.log | tail -1
}

# The lag at which the export correlates best with the input, over COUNT
# frames from FROM; 0 when it lines up.
check_lag() {
  local file=$1 from=$2 count=$3 lag
  lag=$("$ref" lag in.wav "$file" "$from" "$count" 4096) || fail "$file: no correlation with the input"
  [ "$lag" = 0 ] || fail "$file frames $from-$((from + count)): $lag frames off the input"
}

declick=4352   # Ardour's own fade-in at the start of every export

"$cli" enhance --format float -q clip.wav clip_enhanced.wav
"$ref" pad clip_enhanced.wav expected_on.wav $lead >/dev/null

export_mode on
check_lag on.wav 48000 48000
# From the material's first frame on, the export is the program's output of
# the material; before it, silence but for what the effect spreads up to 512
# frames ahead of the onset (the program starts at the file's first frame).
"$ref" compare expected_on.wav on.wav $lead ||
  fail "the effect-on export is not sheen enhance --format float of the material in its place"
"$ref" compare expected_on.wav on.wav $declick $((lead - 512)) || fail "the effect-on export is not silent before the material"

for mode in bypass host_off; do
  export_mode $mode
  check_lag $mode.wav 48000 48000
  "$ref" compare in.wav $mode.wav $declick || fail "the export bypassed by $mode is not the input"
done
# A session stored before the plugin had its enable switch: bypass at 1 and
# no trace of the switch. It loads bypassed.
store_old_session() {
  rm -rf stored && mkdir stored && cp -r base/s stored/s
  python3 - stored/s/s.ardour <<'EOF' || return 1
import re, sys
path = sys.argv[1]
xml = open(path).read()
xml, bypass = re.subn(r'<Port symbol="bypass" value="0"/>', '<Port symbol="bypass" value="1"/>', xml)
xml, enabled = re.subn(r'\s*<(Port symbol="enabled"|Controllable name="Enabled"|AutomationList automation-id="parameter-7")[^>]*/>', '', xml)
if (bypass, enabled) != (1, 3):
    sys.exit("unexpected plugin state in the session: %d bypass, %d enable entries" % (bypass, enabled))
open(path, "w").write(xml)
EOF
  ardour_export stored
}
retry "ardour7-export of the stored session" store_old_session
check_lag stored.wav 48000 48000
"$ref" compare in.wav stored.wav $declick || fail "a stored session with bypass at 1 does not export the input"

# The host's switch is the plugin's enable control: Ardour keeps the
# plugin running and the plugin cross-fades.
grep -q "^mode host_off: active true, enabled 0, bypass 0" lua.log ||
  fail "Ardour's bypass switch does not drive the plugin's enable control"

export_mode switch_off $switch_at
check_lag switch_off.wav 30000 40000
check_lag switch_off.wav 140000 40000
"$ref" bypassed switch_off.wav on.wav in.wav 0 $((fade + 4096)) $((fade / 2)) ||
  fail "switching the effect off is not a cross-fade from the effect's output to the input"

export_mode switch_on $switch_at
check_lag switch_on.wav 30000 40000
check_lag switch_on.wav 140000 40000
"$ref" compare in.wav switch_on.wav $declick $switch_at || fail "before switching on, the export is not the input"
echo "Ardour: exports line up in every mode; effect on = sheen enhance; bypass = input"
