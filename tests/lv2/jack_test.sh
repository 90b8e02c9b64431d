#!/usr/bin/env bash
# jalv under a JACK server with the dummy driver: the plugin must
# instantiate, JACK must see its 1536 frames of latency on the signal path,
# and a metronome played through it must come out audible.
#   jack_test.sh WORK_DIR LV2_PATH REFERENCE_TOOL URI
set -euo pipefail
work=$1 lv2_path=$2 ref=$3 uri=$4
. "$(dirname "$0")/host_lib.sh"
require jackd jalv jack_wait jack_lsp jack_connect jack_metro jack_rec

rm -rf "$work" && mkdir -p "$work" && cd "$work"
export LV2_PATH=$lv2_path
# A server of our own name, so that no other JACK server is disturbed.
export JACK_DEFAULT_SERVER=sheen-test-$$
export JACK_NO_AUDIO_RESERVATION=1
# Clients must never start a server of their own, which nobody would stop.
export JACK_NO_START_SERVER=1
client=sheen_test

# -r: no real-time scheduling, which a container or chroot may not grant.
start jackd.log jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 1024
timeout 30 jack_wait -w -t 20 >/dev/null || { cat jackd.log; fail "jackd did not start"; }

# jalv reads commands from stdin and quits at its end: a FIFO held open on
# our side keeps it running.
mkfifo commands
exec 3<>commands
start_input=commands start jalv.log stdbuf -oL jalv -n "$client" -x -p "$uri"
wait_until 20 sh -c "jack_lsp | grep -qx '$client:out_r'"
grep -q "Plugin: *$uri" jalv.log || { cat jalv.log; fail "jalv did not load $uri"; }

jack_connect system:capture_1 "$client:in_l"
jack_connect system:capture_2 "$client:in_r"
jack_connect "$client:out_l" system:playback_1
jack_connect "$client:out_r" system:playback_2

# The plugin's port must add exactly its latency to the path's.
playback_latency() {
  jack_lsp -l "$1" | sed -n 's/.*port playback latency = \[ \([0-9]*\) .*/\1/p'
}
check_latency() {
  local system plugin
  system=$(playback_latency system:playback_1)
  plugin=$(playback_latency "$client:out_l")
  [ -n "$system" ] && [ -n "$plugin" ] && [ $((plugin - system)) -eq 1536 ]
}
if ! poll 10 check_latency; then
  jack_lsp -l "$client"
  fail "JACK does not see 1536 frames of plugin latency on $client:out_l"
fi

start metro.log jack_metro -n sheen_test_metro -b 240 -f 880 -A 0.5 -D 100
wait_until 20 sh -c "jack_lsp | grep -qx 'sheen_test_metro:240_bpm'"
jack_connect sheen_test_metro:240_bpm "$client:in_l"
jack_connect sheen_test_metro:240_bpm "$client:in_r"
start rec.log jack_rec -f out.wav -d 2 -b 24 "$client:out_l" "$client:out_r"
wait_exit 20 "$last_pid" || { cat rec.log; fail "jack_rec failed"; }
"$ref" audible out.wav 0.05 || fail "no audio came out of the plugin"

echo monitors >&3
poll 10 grep -q "latency = 1536" jalv.log || { cat jalv.log; fail "jalv does not show latency 1536"; }
