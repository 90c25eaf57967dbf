#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# What the desktop application costs: the real krtuner under a private X
# server (xvfb-run) with Mesa's software rasteriser, a 440 Hz file as its
# input (--input), in its default 480 x 800 window. Prints the time to the
# first frame, then CPU (percent of one core) and resident memory while it
# draws, while the settings panel covers the trace, while minimised, and with
# silence as input.
# Targets: drawing <= 35 % of a core, covered or minimised <= 2 %, <= 250 MB.
# Usage: bench/app/app-cpu.sh [BUILD_DIR] [SECONDS_PER_PHASE]   (default: build 5)
set -uo pipefail
cd "$(dirname "$0")/../.."
ci_name=app-cpu
ci_xvfb_screen=1280x1024x24
. scripts/ci-common.sh  # the X server, the scratch folder and its clean-up
build=$(cd "${1:-build}" && pwd) || { echo "app-cpu: no build folder"; exit 1; }
phase=${2:-5}
app=$build/apps/krtuner/krtuner
[ -x "$app" ] || { echo "app-cpu: $app is missing (build it first)"; exit 1; }
for tool in sox xdotool; do
  command -v $tool >/dev/null || { echo "app-cpu: $tool is missing"; exit 1; }
done
export LIBGL_ALWAYS_SOFTWARE=1
export KRTUNER_RESOURCES=${KRTUNER_RESOURCES:-$build/resources}
ci_private_home
pid=""
ci_kill_at_exit=pid

sox -n -r 48000 -c 1 "$work/a440.wav" synth 10 sine 440 vol 0.3
sox -n -r 48000 -c 1 "$work/silence.wav" trim 0 10
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/^VmRSS/{printf "%d", $2 / 1024}' "/proc/$1/status"; }
# CPU in percent of one core over `phase` seconds.
measure() {  # pid
  local c0 c1 t0 t1
  c0=$(cpu_ticks "$1"); t0=$(date +%s%N)
  sleep "$phase"
  c1=$(cpu_ticks "$1"); t1=$(date +%s%N)
  awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", c / hz * 1e11 / ns }'
}
start_app() {  # input file
  "$app" --input "$1" >"$work/app.out" 2>"$work/app.err" &
  pid=$!
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --name '^KRTuner$' 2>/dev/null | head -1)
    [ -n "$win" ] && grep -q "first frame drawn" "$work/app.err" && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "app-cpu: the window did not come up"; cat "$work/app.err"; exit 1; }
  # The first start shows the help pages: Esc closes them.
  xdotool key --window "$win" Escape
  sleep 1
}
stop_app() {
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
}

start_app "$work/a440.wav"
first=$(grep -o "first frame drawn [0-9]* ms" "$work/app.err" | grep -o "[0-9]*" | head -1)
geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/{print $2}')
echo "app-cpu: first frame ${first:-?} ms after start; window $geometry; software rasteriser"
draw=$(measure "$pid"); rss=$(rss_mb "$pid")
echo "app-cpu: 440 Hz, drawing:         ${draw} % of a core, ${rss} MB resident"
xdotool key --window "$win" s
sleep 1
covered=$(measure "$pid")
echo "app-cpu: 440 Hz, settings panel:  ${covered} % of a core"
xdotool key --window "$win" Escape
sleep 0.5
# Minimised: iconified by the window manager, or unmapped where there is none.
xdotool windowminimize "$win" 2>/dev/null
sleep 1
how=minimised
if xwininfo -id "$win" 2>/dev/null | grep -q "IsViewable"; then
  xdotool windowunmap "$win"; how="unmapped (no window manager)"
  sleep 1
fi
minimised=$(measure "$pid")
echo "app-cpu: 440 Hz, ${how}: ${minimised} % of a core"
peak=$(awk '/^VmHWM/{printf "%d", $2 / 1024}' "/proc/$pid/status")
stop_app

start_app "$work/silence.wav"
silent=$(measure "$pid")
echo "app-cpu: silence, window shown:   ${silent} % of a core, $(rss_mb "$pid") MB resident"
stop_app
echo "app-cpu: peak resident ${peak} MB"

