#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# What a long input costs the desktop application in memory: the real krtuner
# under a private X server (xvfb-run) with Mesa's software rasteriser, once
# with a 3-second and once with a 2-hour sound file as its input (--input,
# 48 kHz mono 16-bit, about 690 MB on disk). The input is streamed, so the
# resident size must not follow the file's length: it prints the resident
# size a few seconds after the first frame and again a while later, and the
# peak, for both, and fails when the 2-hour input takes 64 MB more than the
# 3-second one at any of these points. Also prints the time to the first frame.
# Needs sox, xdotool and about 700 MB free in the temporary folder (the long
# file is removed at the end).
# Usage: bench/app/app-memory.sh [BUILD_DIR] [EARLY_SECONDS] [LATE_SECONDS]
#        (default: build 5 30)
set -uo pipefail
cd "$(dirname "$0")/../.."
ci_name=app-memory
ci_xvfb_screen=1280x1024x24
. scripts/ci-common.sh  # the X server, the scratch folder and its clean-up
build=$(cd "${1:-build}" && pwd) || { echo "app-memory: no build folder"; exit 1; }
early=${2:-5}
late=${3:-30}
app=$build/apps/krtuner/krtuner
[ -x "$app" ] || { echo "app-memory: $app is missing (build it first)"; exit 1; }
for tool in sox xdotool; do
  command -v $tool >/dev/null || { echo "app-memory: $tool is missing"; exit 1; }
done
export LIBGL_ALWAYS_SOFTWARE=1
export KRTUNER_RESOURCES=${KRTUNER_RESOURCES:-$build/resources}
ci_private_home
pid=""
ci_kill_at_exit=pid

free_kb=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
[ "$free_kb" -gt 800000 ] || { echo "app-memory: less than 800 MB free in $work"; exit 1; }
sox -n -r 48000 -c 1 -b 16 "$work/short.wav" synth 3 sine 440 vol 0.3
sox -n -r 48000 -c 1 -b 16 "$work/long.wav" synth 2:00:00 sine 440 vol 0.3 ||
  { echo "app-memory: sox could not make the 2-hour file"; exit 1; }

kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# Runs the app on the file; sets first_ms, early_kb, late_kb, peak_kb.
measure() {  # input file
  local t0 win
  t0=$(date +%s%N)
  "$app" --input "$1" >"$work/app.out" 2>"$work/app.err" &
  pid=$!
  win=""
  for _ in $(seq 1 300); do
    win=$(xdotool search --name '^KRTuner$' 2>/dev/null | head -1)
    [ -n "$win" ] && grep -q "first frame drawn" "$work/app.err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "app-memory: the window did not come up"; cat "$work/app.err"; exit 1; }
  first_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  # The first start shows the help pages: Esc closes them.
  xdotool key --window "$win" Escape 2>/dev/null
  sleep "$early"
  early_kb=$(kb "$pid" VmRSS)
  sleep $((late - early))
  late_kb=$(kb "$pid" VmRSS)
  peak_kb=$(kb "$pid" VmHWM)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
}

measure "$work/short.wav"
s_first=$first_ms s_early=$early_kb s_late=$late_kb s_peak=$peak_kb
measure "$work/long.wav"
l_first=$first_ms l_early=$early_kb l_late=$late_kb l_peak=$peak_kb
rm -f "$work/long.wav"

printf 'app-memory: input     first frame  resident at %ss  at %ss  peak\n' "$early" "$late"
printf 'app-memory: 3 s       %7s ms  %11s MB  %6s MB  %6s MB\n' \
  "$s_first" "$(mb "$s_early")" "$(mb "$s_late")" "$(mb "$s_peak")"
printf 'app-memory: 2 hours   %7s ms  %11s MB  %6s MB  %6s MB\n' \
  "$l_first" "$(mb "$l_early")" "$(mb "$l_late")" "$(mb "$l_peak")"
worst=0
for pair in "$s_early $l_early" "$s_late $l_late" "$s_peak $l_peak"; do
  set -- $pair
  d=$(( $2 - $1 ))
  [ "$d" -gt "$worst" ] && worst=$d
done
if [ "$worst" -gt $((64 * 1024)) ]; then
  echo "app-memory: FAIL: the 2-hour input takes $(mb "$worst") MB more than the 3-second one"
  exit 1
fi
echo "app-memory: ok: the 2-hour input takes at most $(mb "$worst") MB more than the 3-second one"
