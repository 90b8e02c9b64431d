#!/usr/bin/env bash
# Writes the seed corpus of the input fuzzer: one tiny real file of every
# container and codec the program reads (most with tags), a file without
# audio (a cover picture), one without frames and one with too many channels.
# Usage: make_input_seeds.sh FFMPEG OUTDIR
set -euo pipefail
ffmpeg=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ff() { "$ffmpeg" -hide_banner -loglevel error -nostdin -y "$@"; }
stereo=(-f lavfi -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=8000:d=0.1")
tags=(-metadata title=Seed -metadata artist=One -metadata artist=Two -metadata album=Corpus
      -metadata album_artist=Various -metadata track=3/9 -metadata disc=1/2 -metadata date=2026
      -metadata genre=Test -metadata comment=tiny)

ff "${stereo[@]}" -c:a pcm_s16le pcm16.wav
ff "${stereo[@]}" -ac 1 -c:a pcm_s24le mono24.wav
ff "${stereo[@]}" -c:a pcm_f32le float.wav
ff "${stereo[@]}" -c:a pcm_u8 u8.wav
ff "${stereo[@]}" -c:a pcm_s16le -f w64 pcm16.w64
ff "${stereo[@]}" "${tags[@]}" -c:a pcm_s16be pcm16.aiff
ff "${stereo[@]}" "${tags[@]}" -c:a flac tagged16.flac
ff "${stereo[@]}" -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 flac24.flac
ff "${stereo[@]}" "${tags[@]}" -c:a libmp3lame -b:a 32k tagged.mp3
ff "${stereo[@]}" -c:a aac -b:a 24k -f adts aac.aac
ff "${stereo[@]}" "${tags[@]}" -c:a aac -b:a 24k tagged.m4a
ff "${stereo[@]}" -c:a alac alac.m4a
ff "${stereo[@]}" "${tags[@]}" -c:a libvorbis vorbis.ogg
ff "${stereo[@]}" "${tags[@]}" -c:a libopus -b:a 16k opus.opus
ff "${stereo[@]}" -c:a pcm_s16le audio.mkv
ff "${stereo[@]}" -c:a pcm_s16le -f caf pcm16.caf
# No audio stream: what a batch meets beside the music.
ff -f lavfi -i color=c=red:s=16x16 -frames:v 1 cover.jpg
# Six channels: opened, then refused by the probe.
ff -f lavfi -i "aevalsrc=0.1*sin(440*2*PI*t):s=8000:d=0.05" -ac 6 -c:a pcm_s16le six.wav
# A header whose data chunk holds no frame.
printf 'RIFF\044\000\000\000WAVEfmt \020\000\000\000\001\000\002\000\100\037\000\000\000\175\000\000\004\000\020\000data\000\000\000\000' > empty.wav
ls | wc -l
