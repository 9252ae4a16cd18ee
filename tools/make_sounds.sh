#!/usr/bin/env bash
# Builds the four event sounds into assets/sounds: 16-bit PCM mono WAV files at 22050 Hz,
# each well under a second. Needs sox (tools/setup.sh installs it). Output is repeatable:
# the same sox gives the same bytes, so a rerun leaves the committed files unchanged.
#   msg.wav   a soft two-tone chime (instant message)
#   chat.wav  a rising triple blip (chat invitation)
#   file.wav  a low whoosh under a falling tone pair (file offer)
#   sys.wav   a single neutral bell (system message)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/assets/sounds
command -v sox >/dev/null || { echo "make_sounds: sox is missing (tools/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rate=22050
# sox with repeatable noise and dither, writing our format.
s() { sox -R -V1 "$@"; }
fmt=(-r $rate -b 16 -c 1 -e signed-integer)

# tone NAME SECONDS WAVE FREQ START VOLUME: one note that starts after START seconds of
# silence and dies away from its first moment, like a struck chime.
tone() {
  local name=$1 len=$2 wave=$3 freq=$4 start=$5 vol=$6
  s -n "${fmt[@]}" "$tmp/$name.wav" synth "$len" "$wave" "$freq" \
    fade q 0.004 "$len" "$(awk "BEGIN{print $len*0.92}")" vol "$vol" pad "$start" 0
}

# mix OUT IN...: the notes laid over each other, brought to a gentle level.
mix() {
  local dest=$1; shift
  if [ $# -eq 1 ]; then cp "$1" "$tmp/mixed.wav"; else s -m "$@" "$tmp/mixed.wav"; fi
  s "$tmp/mixed.wav" "${fmt[@]}" "$dest" gain -n -4
}

# Instant message: E6 then C6, the second ringing on under the first.
tone m1 0.32 sine 1318.5 0 0.6
tone m1h 0.20 sine 2637 0 0.12
tone m2 0.40 sine 1046.5 0.13 0.6
tone m2h 0.25 sine 2093 0.13 0.12
mix "$out/msg.wav" "$tmp/m1.wav" "$tmp/m1h.wav" "$tmp/m2.wav" "$tmp/m2h.wav"

# Chat invitation: three short rising blips.
tone c1 0.07 triangle 660 0 0.5
tone c2 0.07 triangle 880 0.10 0.5
tone c3 0.09 triangle 1175 0.20 0.5
mix "$out/chat.wav" "$tmp/c1.wav" "$tmp/c2.wav" "$tmp/c3.wav"

# File offer: a soft low whoosh with G5 falling to C5 over it.
s -n "${fmt[@]}" "$tmp/w.wav" synth 0.42 pinknoise lowpass 900 highpass 120 \
  fade h 0.16 0.42 0.24 vol 0.5
tone f1 0.16 sine 784 0.04 0.45
tone f2 0.24 sine 523.3 0.18 0.45
mix "$out/file.wav" "$tmp/w.wav" "$tmp/f1.wav" "$tmp/f2.wav"

# System message: one bell, its partials at bell-like ratios fading faster the higher.
tone b1 0.55 sine 880 0 0.6
tone b2 0.35 sine 1760 0 0.18
tone b3 0.22 sine 2429 0 0.10
tone b4 0.15 sine 3520 0 0.05
mix "$out/sys.wav" "$tmp/b1.wav" "$tmp/b2.wav" "$tmp/b3.wav" "$tmp/b4.wav"

for f in msg chat file sys; do
  printf '%s.wav  %ss  %s bytes\n' "$f" "$(soxi -D "$out/$f.wav")" "$(stat -c %s "$out/$f.wav")"
done
