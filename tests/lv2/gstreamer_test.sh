#!/usr/bin/env bash
# GStreamer's lv2 element: the plugin must appear as an audio filter element,
# a pipeline through it must give the command-line tool's --keep-latency
# output bit for bit over the input's length (so the enable switch defaults
# to On), and bypass=true or enabled=Off the input delayed by the plugin's
# latency.
#   gstreamer_test.sh WORK_DIR LV2_PATH REFERENCE_TOOL CLI
set -euo pipefail
work=$1 lv2_path=$2 ref=$3 cli=$4
. "$(dirname "$0")/host_lib.sh"
require gst-launch-1.0 gst-inspect-1.0

rm -rf "$work" && mkdir -p "$work" && cd "$work"
export LV2_PATH=$lv2_path
# A registry of our own: the user's cache is neither read nor written.
export GST_REGISTRY=$work/registry.bin
element=urn-sheen-lv2-enhance

if ! timeout 60 gst-inspect-1.0 "$element" >inspect.txt 2>&1; then
  if ! timeout 60 gst-inspect-1.0 lv2 >/dev/null 2>&1; then
    skip "GStreamer lv2 element (gstreamer1.0-plugins-bad) not found"
  fi
  cat inspect.txt
  fail "gst-inspect-1.0 does not offer $element"
fi
for expect in "GstAudioFilter" "bypass" "enabled" "fade-time" "latency" "Author +sheen developers"; do
  grep -Eq "$expect" inspect.txt || { cat inspect.txt; fail "gst-inspect-1.0 $element lacks '$expect'"; }
done

"$ref" generate in.wav 144000 48000
"$cli" enhance --keep-latency --format float -q in.wav cli.wav
run_pipeline() {
  timeout 60 gst-launch-1.0 -q filesrc location=in.wav ! wavparse ! "$element" "$@" \
    ! wavenc ! filesink location=out.wav
}
run_pipeline
"$ref" compare cli.wav out.wav || fail "pipeline output differs from sheen enhance --keep-latency"
for control in bypass=true enabled=Off; do
  run_pipeline $control
  "$ref" delayed in.wav out.wav 1536 || fail "$control does not give the input 1536 frames late"
done
