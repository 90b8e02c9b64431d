#!/usr/bin/env bash
# The filter-chain configuration in a private PipeWire daemon, loaded either
# as a fragment of the daemon's configuration or as a process of its own
# (pipewire -c), or by the ExecStart command of an installed systemd user
# unit, parsed from the unit file and run literally. A clip is played into
# "sheen enhancer" and its output recorded from the null sink's monitor: the recording must be the
# command-line tool's --keep-latency output of the clip, after the silence
# the daemon puts before it, bit for bit. With
# `bypass`, the bypass control is switched through pw-cli halfway: after the
# cross-fade the recording must be the input itself, 1536 frames late (the
# latency holds in bypass). No xrun may be logged.
#   pipewire_test.sh fragment|standalone|unit WORK_DIR LV2_PATH REFERENCE_TOOL CLI
#                    DAEMON_CONF FRAGMENT STANDALONE_CONF|UNIT [bypass]
set -euo pipefail
mode=$1 work=$2 lv2_path=$3 ref=$4 cli=$5 daemon_conf=$6 fragment=$7 standalone_conf=$8
bypass=${9:-}
. "$(dirname "$0")/host_lib.sh"
require pipewire pw-cli pw-link pw-play pw-record

rm -rf "$work" && mkdir -p "$work/conf/pipewire.conf.d" && cd "$work"
# Everything private: our own runtime directory (the daemon's socket), no
# session bus, no other daemon's configuration.
mkdir -m 700 run
export XDG_RUNTIME_DIR=$work/run
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR DBUS_SESSION_BUS_ADDRESS
export LV2_PATH=$lv2_path
# Info level, at which PipeWire logs xruns; a dropout the log misses still
# breaks the bit-for-bit comparison below.
export PIPEWIRE_DEBUG=3
cp "$daemon_conf" conf/pipewire.conf
[ "$mode" = fragment ] && cp "$fragment" conf/pipewire.conf.d/sheen.conf

failure_logs=(daemon.log filter.log play.log record.log)
start daemon.log env PIPEWIRE_CONFIG_DIR="$work/conf" pipewire
wait_until 20 timeout 5 pw-cli info 0
if [ "$mode" = standalone ]; then
  start filter.log pipewire -c "$standalone_conf"
elif [ "$mode" = unit ]; then
  unit_exec_start "$standalone_conf"
  echo "unit's command: ${unit_command[*]}"
  start filter.log "${unit_command[@]}"
fi
wait_until 20 timeout 5 pw-cli info effect_output.sheen

# Without a session manager the test gives each stream its port layout and
# makes the links. Only the player's link is active: the graph starts with
# the clip, so the filter hears nothing before it but the daemon's own
# silence. A stream takes the layout only once it is ready, so it is asked
# again until its ports show.
try_dsp_ports() {
  timeout 5 pw-cli set-param "$1" PortConfig "{ direction: $2, mode: dsp, format: { mediaType: audio,
    mediaSubtype: raw, format: F32P, rate: 48000, channels: 2, position: [ FL FR ] } }" &&
    sleep 0.2 && pw-link -io | grep -q "^$1:"
}
dsp_ports() {
  wait_until 20 try_dsp_ports "$@"
}
link() {
  local channel
  for channel in FL FR; do timeout 5 pw-link "${@:3}" "$1_$channel" "$2_$channel"; done
}
dsp_ports effect_input.sheen Input
dsp_ports effect_output.sheen Output
link effect_output.sheen:output sheen_test_sink:playback -P

"$ref" generate clip.wav 196608 48000
start record.log pw-record --target 0 -P '{ node.name = sheen_test_record }' \
  --format f32 --rate 48000 --channels 2 recording.wav
record_pid=$last_pid
wait_until 10 timeout 5 pw-cli info sheen_test_record
dsp_ports sheen_test_record Input
link sheen_test_sink:monitor sheen_test_record:input -P

start play.log pw-play --target 0 -P '{ node.name = sheen_test_play }' clip.wav
play_pid=$last_pid
wait_until 10 timeout 5 pw-cli info sheen_test_play
dsp_ports sheen_test_play Output
link sheen_test_play:output effect_input.sheen:playback
if [ -n "$bypass" ]; then
  sleep 1.5
  timeout 5 pw-cli set-param effect_input.sheen Props '{ params = [ "sheen:bypass" 1.0 ] }' >/dev/null
fi
wait_exit 30 "$play_pid" || { cat play.log; fail "pw-play failed"; }
# The filter's delay and a few cycles for its last frames to arrive.
sleep 0.5
kill -INT "$record_pid"
wait_exit 10 "$record_pid" || true

logs=(daemon.log record.log play.log)
[ "$mode" != fragment ] && logs+=(filter.log)
if grep -i xrun "${logs[@]}"; then
  fail "xruns reported"
fi

"$cli" enhance --keep-latency --format float -q clip.wav expected.wav
lead=$("$ref" lead recording.wav expected.wav) || fail "nothing recorded"
# The plugin leaves the effect alone until the clip's first sound, so the
# silence the filter heard before the clip changes nothing: after the lead
# (that silence and the delay from the filter to the monitor), the recording
# is the tool's output of the clip itself.
if [ -n "$bypass" ]; then
  # Bypassed, the filter passes the clip 1536 frames late; a whole fade
  # (600 ms) plus a graph cycle either side.
  "$ref" late clip.wav clip_late.wav 1536
  "$ref" bypassed recording.wav expected.wav clip_late.wav "$lead" $((28800 + 2 * 4096)) ||
    fail "the recording is not the tool's output turning into the clip, 1536 frames late, after the bypass"
else
  "$ref" starts recording.wav expected.wav "$lead" ||
    fail "the recording is not sheen enhance --keep-latency of the clip"
fi
echo "the recording is the tool's output after $lead frames of silence"
