#!/usr/bin/env bash
# Writes the two FFmpeg-made FLV files cli_bench reads, by encoding one
# segment and concatenating copies of it (so generation stays quick):
#   big.flv   540 s of 1280x720 H.264 at about 16 Mbit/s + AAC, 2 s GOP
#   many.flv  2 hours of 160x120 H.264 + AAC, about 490 000 tags
# Usage: bench/make_h264_flv.sh [DIR]   (default /tmp)
set -euo pipefail
dir=${1:-/tmp}
mkdir -p "$dir"
work=$(mktemp -d "$dir/vozi_h264_XXXXXX")
trap 'rm -rf "$work"' EXIT

make() {  # name size audio-rate seconds-per-segment segments video-options...
  local name=$1 size=$2 audio=$3 seconds=$4 count=$5
  shift 5
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$seconds" "$@" -c:a aac -b:a "$audio" -ac 2 "$work/$name-segment.flv"
  : >"$work/$name.txt"
  for _ in $(seq "$count"); do echo "file '$work/$name-segment.flv'" >>"$work/$name.txt"; done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/$name.txt" -c copy "$dir/$name.flv"
  echo "$dir/$name.flv"
}

make big 1280x720 128k 10 54 -vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast -g 50 -b:v 16M -maxrate 16M -bufsize 8M
make many 160x120 32k 60 120 -c:v libx264 -preset veryfast -g 50 -b:v 40k
