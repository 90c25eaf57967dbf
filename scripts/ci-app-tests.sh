#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# End-to-end checks of the desktop application: the real krtuner under a
# private X server (xvfb-run) on a private JACK server (dummy driver):
#   1. a 440 Hz tone into the application's input makes it show A: the
#      screenshot holds the circle trace at 0.35 x the window's smaller side,
#      in A's colour; once the tone ends the readout shows no numbers;
#   2. clicks (xdotool) open the settings panel, the preset popover, and
#      choose "Strings - Violin"; the main screen then offers G D A E;
#      growing the window switches to the regular layout and back, keeping it;
#   3. stopping the JACK server leaves the window running with a message;
#      when the server returns, a MIDI note sounds through the application;
#   4. settings changed by the command line while the window runs stay;
#      closing the window (Ctrl-Q) writes Settings/main.plist with the choice.
# Screenshots go to $KRT_APP_SHOTS when set.
# Usage: scripts/ci-app-tests.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
ci_name=ci-app-tests
ci_xvfb_screen=1000x1100x24
. scripts/ci-common.sh  # (the working folder is the project root here)
build=$(cd "${1:-${KRT_BUILD_DIR:-build}}" && pwd) || { echo "ci-app-tests: no build folder"; exit 1; }
app=$build/apps/krtuner/krtuner
probe=$build/tests/host/krt-jack-probe
check=$build/tests/ui/krt-shot-check
for f in "$app" "$probe" "$check" "$build/apps/krtuner-cli/krtuner-cli"; do
  [ -x "$f" ] || { echo "ci-app-tests: $f is missing (build it first)"; exit 1; }
done
export KRTUNER_RESOURCES=${KRTUNER_RESOURCES:-$build/resources}
ci_kill_at_exit=app_pid
ci_private_home
export JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER=krt-app-$$
export KRT_WIDGET_MAP=$work/widgets.txt
shots=${KRT_APP_SHOTS:-$work}
app_pid=""

# The window's widget map: "widget NAME X Y W H", "segment NAME I TITLE EN X Y",
# "row X Y TEXT", "message TEXT", in window coordinates.
wait_map() {  # pattern [seconds]
  for _ in $(seq 1 $(( ${2:-10} * 5 ))); do
    grep -q -- "$1" "$KRT_WIDGET_MAP" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
click_widget() {  # name
  local line
  line=$(grep "^widget $1 " "$KRT_WIDGET_MAP" | tail -1)
  [ -n "$line" ] || { log "no widget $1 on the screen"; return 1; }
  set -- $line
  xdotool mousemove $(( $3 + $5 / 2 )) $(( $4 + $6 / 2 )) click 1
}
click_segment() {  # control index
  local line
  line=$(grep "^segment $1 $2 " "$KRT_WIDGET_MAP" | tail -1)
  [ -n "$line" ] || { log "no segment $2 of $1"; return 1; }
  set -- $line
  xdotool mousemove "${@: -2:1}" "${@: -1}" click 1
}

start_jackd || exit 1
t0=$(date +%s%N)
"$app" --api jack --midi-api jack >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
if ! wait_map "^widget settingBtn" 20; then
  log "the window did not come up:"; cat "$work/app.err"; exit 1
fi
log "window up after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
win=$(xdotool search --sync --name '^KRTuner$' | head -1)
# A first start shows the help pages; Esc closes them.
xdotool key --window "$win" Escape
sleep 0.5
read -r _ wx wy ww wh < <(grep "^window " "$KRT_WIDGET_MAP" | tail -1)

# 1. 440 Hz in: A current, the ring in A's colour.
"$probe" tone --to "KRTuner-audio:inport 0" --hz 440 --seconds 4 >"$work/tone.log" 2>&1 &
tone_pid=$!
if wait_map "^note 69" 4; then
  sleep 0.5
  import -window root "$shots/e2e-a440.png"
  if out=$("$check" "$shots/e2e-a440.png" "$wx" "$wy" "$ww" "$wh" 0.0584); then
    log "1. A shown; $out"
  else
    fail "1. $out"
  fi
else
  fail "1. no A after 4 s of 440 Hz:"; tail -5 "$work/app.err"
fi
wait "$tone_pid" || fail "1. tone client failed: $(cat "$work/tone.log")"
# The tone ends: on the silent input the readout says so, without numbers.
if wait_map "^readout too quiet$" 3; then
  log "1. silence after the tone: the readout shows no numbers"
else
  fail "1. silence after the tone: $(grep '^readout' "$KRT_WIDGET_MAP" | tail -1)"
fi

# Figures: frames per second of the trace, CPU and resident memory of the
# running window (Mesa's software rasteriser under Xvfb).
ticks_per_s=$(getconf CLK_TCK)
cpu_of() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
frames_of() { awk '/^frames /{print $2}' "$KRT_WIDGET_MAP"; }
"$probe" tone --to "KRTuner-audio:inport 0" --hz 440 --seconds 6.5 >/dev/null 2>&1 &
tone_pid=$!
sleep 1
c0=$(cpu_of); f0=$(frames_of); s0=$(date +%s%N)
sleep 5
c1=$(cpu_of); f1=$(frames_of); s1=$(date +%s%N)
wait "$tone_pid"
elapsed_ms=$(( (s1 - s0) / 1000000 ))
rss=$(awk '/^VmRSS/{print $2}' "/proc/$app_pid/status")
first=$(grep -o "first frame drawn [0-9]* ms" "$work/app.err" | grep -o "[0-9]*" | head -1)
log "figures: first frame ${first:-?} ms after start; $(( (f1 - f0) * 1000 / elapsed_ms )) frames/s;" \
    "CPU $(( (c1 - c0) * 100000 / ticks_per_s / elapsed_ms ))% of one core; RSS $(( rss / 1024 )) MiB"

# 2. Settings > Palette > preset popover > "Strings - Violin".
click_widget settingBtn && wait_map "^widget presetLbl\|^segment noteOptionSC" 5 ||
  fail "2. the settings panel did not open"
click_segment noteOptionSC 1 && wait_map "^widget presetBtn" 5 || fail "2. no preset button"
click_widget presetBtn && wait_map "^widget popoverFrame" 5 || fail "2. the popover did not open"
# The list is sorted; the mouse wheel brings the row into view.
found=""
for turn in $(seq 1 40); do
  if grep -q "^row .* Strings - Violin$" "$KRT_WIDGET_MAP"; then found=1; break; fi
  read -r _ _ lx ly lw lh < <(grep "^widget tbView " "$KRT_WIDGET_MAP" | tail -1)
  [ -n "${lx:-}" ] || break
  xdotool mousemove $(( lx + lw / 2 )) $(( ly + lh / 2 )) click $([ "$turn" -le 25 ] && echo 5 || echo 4)
  sleep 0.25
done
if [ -n "$found" ]; then
  set -- $(grep "^row .* Strings - Violin$" "$KRT_WIDGET_MAP" | tail -1)
  xdotool mousemove "$2" "$3" click 1
else
  fail "2. no row 'Strings - Violin' in the popover"
fi
sleep 0.5
click_widget doneBtn
sleep 0.5
import -window root "$shots/e2e-violin.png"
titles=$(grep "^segment noteSC " "$KRT_WIDGET_MAP" | awk '{print $4}' | tr '\n' ' ')
if [[ "$titles" == "G5 D6 A6 E7 None None "* ]]; then
  log "2. the main screen offers: $titles"
else
  fail "2. the main screen offers '$titles', not G5 D6 A6 E7"
fi

# 2b. Growing the window past 600 x 600 switches to the regular layout and
# shrinking it back to the compact one; the palette stays.
for step in "800 1000 regular" "$ww $wh compact"; do
  set -- $step
  xdotool windowsize "$win" "$1" "$2"
  if wait_map "^sizeclass $3" 5 && sleep 0.5; then
    titles=$(grep "^segment noteSC " "$KRT_WIDGET_MAP" | awk '{print $4}' | tr '\n' ' ')
    if [[ "$titles" == "G5 D6 A6 E7 None None "* ]]; then
      log "2b. $1x$2: $3 layout, the main screen offers: $titles"
    else
      fail "2b. $1x$2: the $3 layout offers '$titles', not G5 D6 A6 E7"
    fi
  else
    fail "2b. $1x$2: no switch to the $3 layout"
  fi
done

# 3. The server goes away and comes back.
stop_jackd
sleep 3
if kill -0 "$app_pid" 2>/dev/null; then
  if wait_map "^message .*[Aa]udio" 5; then
    log "3. still running; the window says: $(grep '^message' "$KRT_WIDGET_MAP" | tail -1 | cut -c9-)"
  else
    fail "3. no message in the window about the lost server"
  fi
else
  fail "3. the application died with the server"
fi
if start_jackd; then
  back=""
  for _ in $(seq 1 40); do
    if ! grep -q "^message .*[Aa]udio" "$KRT_WIDGET_MAP"; then back=1; break; fi
    sleep 0.25
  done
  [ -n "$back" ] || fail "3. the window still reports no audio after the server came back"
  sleep 1
  if out=$("$probe" note --note 69 --seconds 1.5 2>&1) ||
     { sleep 4; out=$("$probe" note --note 69 --seconds 1.5 2>&1); }; then
    log "3. sound again: $out"
  else
    fail "3. no sound after the server came back: $out"
  fi
fi

# 4. The command line changes settings while the window runs (a key the
# window never touches, and one it shows); Ctrl-Q closes the window, which
# writes its own choice and keeps both.
cli=$build/apps/krtuner-cli/krtuner-cli
for kv in "notenaming scientific" "referencepitch 445"; do
  # shellcheck disable=SC2086
  "$cli" settings set $kv >/dev/null 2>>"$work/cli.err" || fail "4. settings set $kv: $(cat "$work/cli.err")"
done
sleep 1
xdotool key --window "$win" ctrl+q
for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "4. the window did not close"
else
  wait "$app_pid"; rc=$?; app_pid=""
  [ $rc -eq 0 ] || fail "4. krtuner ended with status $rc"
  plist=$KRTUNER_HOME/Settings/main.plist
  if grep -q "Strings - Violin" "$plist" 2>/dev/null; then
    log "4. $plist written with the chosen preset"
  else
    fail "4. $plist missing or without the chosen preset"
  fi
  got=$("$cli" settings get notenaming 2>&1)/$("$cli" settings get referencepitch 2>&1)
  if [ "$got" = "scientific/445.0" ]; then
    log "4. the command line's changes survived the window: $got"
  else
    fail "4. the window undid the command line's changes: notenaming/referencepitch = $got"
  fi
fi

if [ $failures -ne 0 ]; then
  log "the application said:"; grep -v "^new note" "$work/app.err" | tail -30
fi
ci_finish
