#!/usr/bin/env bash
# mkspeech.sh TEXT BYTES OUT.raw — Spanish speech as the board plays it: signed 16-bit
# little-endian stereo PCM at 31250 Hz, no header, exactly BYTES long. Speech that would not fit
# is sped up (tempo, pitch kept); what is left over is silence.
set -euo pipefail
text=$1 bytes=$2 out=$3
rate=31250
frames=$((bytes / 4))
if (( bytes % 4 )); then echo "mkspeech: $out: $bytes bytes is not a whole number of stereo frames" >&2; exit 1; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v es -s 165 -p 45 -w "$tmp/voice.wav" "$text"
# Resample first, then measure: the length must be judged at the board's rate.
sox -q -R -D "$tmp/voice.wav" -r $rate -c 2 -b 16 -e signed-integer "$tmp/speech.wav" gain -n -1
have=$(soxi -s "$tmp/speech.wav")
lead=$((rate / 25))                     # 40 ms of silence before the voice
room=$(( (frames - lead) * 95 / 100 ))  # and at least 5 % after it
effect=()
if (( have > room )); then
  effect=(tempo -s "$(awk -v h="$have" -v r="$room" 'BEGIN { printf "%.4f", h / r }')")
fi
# -R and -D: a fixed random seed and no dither, so the same text always gives the same bytes.
# The end pad is longer than needed and trim cuts it (-V1 hides sox's note about that).
sox -q -V1 -R -D "$tmp/speech.wav" -t raw -r $rate -c 2 -b 16 -e signed-integer -L "$tmp/out.raw" \
  "${effect[@]}" pad "${lead}s" "${frames}s" trim 0 "${frames}s"
size=$(stat -c %s "$tmp/out.raw")
if (( size != bytes )); then echo "mkspeech: $out: made $size bytes instead of $bytes" >&2; exit 1; fi
mv "$tmp/out.raw" "$out"
