#!/usr/bin/env bash
# Regenerates the sample FLV files of this folder from synthetic lavfi sources
# (test pattern and sine tones). Kept for the record: the files are committed
# and CI never runs this. Output bytes may change with the installed FFmpeg
# and encoder versions; README.md lists what each file holds.
set -euo pipefail
cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
# Output side of every file: single-threaded encoders (the bytes then do not
# depend on the machine) and no muxer version string in onMetaData.
muxexact=(-threads 1 -fflags +bitexact)
vexact=(-flags:v +bitexact)
aexact=(-flags:a +bitexact)
# H.264 files drop the encoder's SEI message, which carries its version and
# option string.
nosei=(-bsf:v filter_units=remove_types=6)

# H.264 (no B-frames, key frame every 25 frames) + AAC-LC, 3 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=3" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" \
  -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -bf 0 -g 25 -crf 30 "${vexact[@]}" "${nosei[@]}" \
  -c:a aac -b:a 64k -ac 2 "${aexact[@]}" \
  "${muxexact[@]}" h264_aac.flv

# Sorenson H.263 ("flv1") + MP3 at 22050 Hz mono, 3 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "testsrc=size=160x120:rate=25:duration=3" \
  -f lavfi -i "sine=frequency=660:sample_rate=22050:duration=3" \
  -c:v flv -g 25 -b:v 200k "${vexact[@]}" \
  -c:a libmp3lame -ar 22050 -ac 1 -b:a 32k "${aexact[@]}" \
  "${muxexact[@]}" h263_mp3.flv

# Screen video ("flashsv"), video only, 2 s at 10 frames/s.
ffmpeg "${common[@]}" \
  -f lavfi -i "testsrc=size=160x120:rate=10:duration=2" \
  -c:v flashsv -g 10 "${vexact[@]}" -an \
  "${muxexact[@]}" screen.flv

# MP3 only, 44100 Hz stereo, 3 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" \
  -c:a libmp3lame -ar 44100 -ac 2 -b:a 64k "${aexact[@]}" -vn \
  "${muxexact[@]}" mp3_only.flv

# AAC-LC only, 44100 Hz stereo, 3 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" \
  -c:a aac -b:a 64k -ac 2 "${aexact[@]}" -vn \
  "${muxexact[@]}" aac_only.flv

# The demo file: H.264 + AAC like h264_aac.flv, 5 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=5" \
  -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=5" \
  -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -bf 0 -g 25 -crf 32 "${vexact[@]}" "${nosei[@]}" \
  -c:a aac -b:a 64k -ac 2 "${aexact[@]}" \
  "${muxexact[@]}" demo.flv

# H.264 with B-frames (frames stored in decoding order, non-zero composition
# offsets), video only, 2 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "testsrc2=size=160x120:rate=25:duration=2" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 25 -crf 32 "${vexact[@]}" "${nosei[@]}" \
  "${muxexact[@]}" h264_bframes.flv

# The Flash-era sound formats, audio only, mono, as FFmpeg's FLV muxer
# writes them (sound format in brackets).
# Linear PCM little-endian [3], 0.25 s at 44100 Hz in tags of 32 samples:
# many tags share a millisecond.
ffmpeg "${common[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.25" -af asetnsamples=n=32 \
  -c:a pcm_s16le -ac 1 "${aexact[@]}" -vn \
  "${muxexact[@]}" pcm_s16le.flv

# ADPCM [1], 22050 Hz, 1 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" \
  -c:a adpcm_swf -ar 22050 -ac 1 "${aexact[@]}" -vn \
  "${muxexact[@]}" adpcm.flv

# Nellymoser at 16 kHz [4], 8 kHz [5] and 22050 Hz [6], 1 s each.
for rate in 16000 8000 22050; do
  case $rate in 16000) name=nellymoser_16k ;; 8000) name=nellymoser_8k ;; *) name=nellymoser ;; esac
  ffmpeg "${common[@]}" \
    -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=1" \
    -c:a nellymoser -ar $rate -ac 1 "${aexact[@]}" -vn \
    "${muxexact[@]}" $name.flv
done

# G.711 A-law [7] and mu-law [8], 8000 Hz, 1 s each.
for law in alaw mulaw; do
  ffmpeg "${common[@]}" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" \
    -c:a pcm_$law -ar 8000 -ac 1 "${aexact[@]}" -vn \
    "${muxexact[@]}" $law.flv
done

# Speex [11], 16 kHz, 1 s.
ffmpeg "${common[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
  -c:a libspeex -ar 16000 -ac 1 "${aexact[@]}" -vn \
  "${muxexact[@]}" speex.flv
