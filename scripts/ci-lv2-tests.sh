#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# End-to-end checks of the LV2 plugin in a real host: jalv hosts krtuner.lv2 on
# a private JACK server (dummy driver, no sound card needed) and a separate
# JACK client (krt-jack-probe) sends MIDI notes to the plugin's MIDI input and
# records its outputs:
#   1. the bundle's two Turtle files validate against the LV2 specification
#      bundles alone (lv2_validate; lv2lint is not packaged in Debian 12), also
#      with other plugin bundles installed (setup-deps installs x42-plugins),
#      and lilv's lv2info lists the plugin;
#   2. notes sent from the probe sound at their pitch (within 5 cents) on both
#      outputs, for host buffers of 256 and 64 frames;
#   3. without a sample library jalv's log says so, the plugin stays silent
#      and the host keeps running;
#   4. jalv ends cleanly when its input closes (deactivate, cleanup).
#   5. the Temperament control, set in jalv's console, retunes the notes.
# Usage: scripts/ci-lv2-tests.sh [BUILD_DIR]   (default: build; the build must
# contain the bundle lv2/krtuner.lv2, krt-jack-probe and the default sample library)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-${KRT_BUILD_DIR:-build}}" && pwd) || { echo "ci-lv2-tests: no build folder"; exit 1; }
bundle=$build/lv2/krtuner.lv2
probe=$build/tests/host/krt-jack-probe
uri=http://krtuner.org/lv2/sampler
for f in "$bundle/krtuner.so" "$bundle/manifest.ttl" "$probe"; do
  [ -e "$f" ] || { echo "ci-lv2-tests: $f is missing (build it first)"; exit 1; }
done
for tool in jackd jalv jack_lsp lv2_validate lv2info; do
  command -v "$tool" >/dev/null || { echo "ci-lv2-tests: $tool is missing (scripts/setup-deps.sh)"; exit 1; }
done
[ -f "$bundle/WaveFiles/mappingInstruction.kr" ] || {
  echo "ci-lv2-tests: no sample library in $bundle/WaveFiles (build the default_sample_library target)"; exit 1; }

ci_name=ci-lv2-tests
. scripts/ci-common.sh  # (the working folder is the project root here)
ci_kill_at_exit=jalv_pid
. scripts/ci-programs.sh  # wait_for_exit
# A server of our own: other JACK servers on this machine are left alone.
export JACK_DEFAULT_SERVER=krt-lv2-$$
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH=$build/lv2
unset KRTUNER_RESOURCES
jalv_pid=""
jalv_log=/dev/null
client=krtuner-lv2

# jalv reads commands from its standard input and ends when it closes: a fifo
# held open on descriptor 3 keeps it running until stop_jalv closes it.
start_jalv() {  # name
  local name=$1
  rm -f "$work/jalv.in"
  mkfifo "$work/jalv.in"
  jalv_log=$work/$name.out
  jalv -n "$client" -x "$uri" <"$work/jalv.in" >"$jalv_log" 2>&1 &
  jalv_pid=$!
  exec 3>"$work/jalv.in"
  for _ in $(seq 1 100); do
    jack_lsp 2>/dev/null | grep -q "^$client:out_r$" && return 0
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.2
  done
  log "jalv did not come up:"; cat "$work/$name.out"
  return 1
}

# Closes jalv's input; its exit status (124 when it does not end within 10 s).
stop_jalv() {
  local pid=$jalv_pid
  jalv_pid=""
  exec 3>&-
  wait_for_exit "$pid"
}

# A note through the probe; passes when it sounds within 5 cents. A dummy
# server on a loaded machine may miss a cycle, so a miss is tried once more
# (and shown).
note_ok() {  # note port
  local cents
  out=$("$probe" note --note "$1" --midi-to "$client:midi_in" --record-from "$client:$2" \
        --seconds 1.2 2>&1) || return 1
  cents=$(sed -n 's/.*Hz (expected [0-9.]*, \([-+][0-9.]*\) cents).*/\1/p' <<<"$out")
  [ -n "$cents" ] && awk -v c="$cents" 'BEGIN { exit !(c <= 5 && c >= -5) }'
}
check_note() {  # label note port
  local out
  if note_ok "$2" "$3"; then
    log "$1: $out"
    return
  fi
  log "$1: once more after: $out"
  if note_ok "$2" "$3"; then
    log "$1: $out"
  else
    fail "$1: silent or not within 5 cents: $out"
    log "jalv said (last lines):"; tail -5 "$jalv_log"
  fi
}

# The Temperament control set in jalv's console, the sound dry: E4 in
# quarter-comma meantone on C sounds 3.4 cents below equal temperament (A
# keeps 440 Hz), and as before once equal temperament is back. Tried twice.
check_temperament() {  # label
  local tempered equal try out
  echo "reverb_amount = 0" >&3; echo "delay_amount = 0" >&3
  for try in 1 2; do
    echo "temperament_root = 0" >&3; echo "temperament = 3" >&3; sleep 1
    out=$("$probe" note --note 64 --midi-to "$client:midi_in" --record-from "$client:out_l" \
          --seconds 1.2 2>&1); tempered=$(sed -n 's/.*pitch \([0-9.]*\) Hz.*/\1/p' <<<"$out")
    echo "temperament = 0" >&3; sleep 1
    out=$("$probe" note --note 64 --midi-to "$client:midi_in" --record-from "$client:out_l" \
          --seconds 1.2 2>&1); equal=$(sed -n 's/.*pitch \([0-9.]*\) Hz.*/\1/p' <<<"$out")
    if [ -n "$tempered" ] && [ -n "$equal" ] &&
       awk -v t="$tempered" -v e="$equal" 'BEGIN { exit !(t >= 328.88 && t <= 329.08 && e >= 329.53 && e <= 329.73) }'; then
      log "$1: E4 at $tempered Hz in quarter-comma meantone on C (328.98 expected), $equal Hz in equal temperament"
      return
    fi
    log "$1: try $try: meantone '$tempered' Hz, equal '$equal' Hz"
  done
  fail "$1: E4 in quarter-comma meantone not at 328.98 Hz"
}

# 1. The Turtle files.
others=$(find /usr/lib/lv2 /usr/local/lib/lv2 -maxdepth 1 -name '*.lv2' 2>/dev/null |
         grep -cvE '/(core|atom|buf-size|data-access|dynmanifest|event|instance-access|log|midi|morph|options|parameters|patch|port-groups|port-props|presets|resize-port|state|time|ui|units|uri-map|urid|worker|schemas)\.lv2$')
if tests/plugin/validate-turtle.sh lv2_validate "$bundle" >"$work/validate.out" 2>&1; then
  log "1. lv2_validate: $(tail -1 "$work/validate.out") ($others other plugin bundles installed)"
else
  fail "1. lv2_validate ($others other plugin bundles installed):"; cat "$work/validate.out"
fi
if LV2_PATH=$build/lv2:/usr/lib/lv2 lv2info "$uri" >"$work/lv2info.out" 2>&1 &&
   grep -q "Instrument Plugin" "$work/lv2info.out"; then
  log "1. lv2info: $(grep -c "Port [0-9]*:" "$work/lv2info.out") ports, class Instrument Plugin"
else
  fail "1. lv2info:"; cat "$work/lv2info.out"
fi

# 2. Notes from another JACK client, at two buffer sizes.
for period in 256 64; do
  start_jackd "$period" || { fail "2. no JACK server at $period frames"; continue; }
  if start_jalv "jalv-$period"; then
    check_note "2. $period frames, out_l" 69 out_l
    check_note "2. $period frames, out_r" 69 out_r
    check_note "2. $period frames, out_l" 57 out_l
    [ "$period" = 256 ] && check_temperament "5. Temperament control"
    if grep -q "no sample library" "$work/jalv-$period.out"; then
      fail "2. the plugin did not find its library:"; cat "$work/jalv-$period.out"
    fi
    stop_jalv; rc=$?
    [ $rc -eq 0 ] || fail "4. jalv ended with status $rc at $period frames"
  else
    fail "2. jalv did not start at $period frames"
  fi
  stop_jackd
done

# 3. No sample library: a message through the host's log, silence, the host runs on.
mkdir -p "$work/empty"
if start_jackd 256; then
  if KRTUNER_RESOURCES=$work/empty start_jalv jalv-empty; then
    if out=$("$probe" note --note 69 --midi-to "$client:midi_in" --record-from "$client:out_l" \
             --seconds 1 2>&1); then
      fail "3. sound without a library: $out"
    else
      log "3. silent without a library"
    fi
    kill -0 "$jalv_pid" 2>/dev/null || fail "3. jalv died without a library"
    if grep -q "no sample library" "$work/jalv-empty.out"; then
      log "3. jalv said: $(grep "no sample library" "$work/jalv-empty.out" | head -1 | cut -c1-150)"
    else
      fail "3. no message about the missing library:"; cat "$work/jalv-empty.out"
    fi
    stop_jalv; rc=$?
    [ $rc -eq 0 ] || fail "4. jalv ended with status $rc without a library"
  else
    fail "3. jalv did not start without a library"
  fi
  stop_jackd
fi

ci_finish
