#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# End-to-end checks of the audio host and MIDI on a real JACK server (dummy
# driver, no sound card needed), each at 256, 128 and 64 frames per period at
# 48000 Hz, and checks 1 and 2 on servers at 44100 and 96000 Hz:
#   1. a note-on from a separate JACK MIDI client to the "KRTuner" port makes
#      krtuner-cli instrument play that note (non-silent, within 10 cents);
#   2. a 440 Hz tone from a separate JACK client into the program's input makes
#      krtuner-cli listen show A (MIDI 69);
#   3. stopping the JACK server under the running program is reported and the
#      program keeps running; when the server comes back the program finds it
#      again and plays; Ctrl-C then ends it cleanly.
# At no buffer size may the live player print "change to offline mode" (the
# programs run with the engine's debug messages on).
# The server has a name of its own, so other JACK servers on the machine are
# left alone. Usage: scripts/ci-jack-tests.sh [BUILD_DIR] [PERIOD[@RATE]...]
# (default: build, 256 128 64 256@44100 256@96000; the build must contain
# krtuner-cli, krt-jack-probe and the default sample library)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-${KRT_BUILD_DIR:-build}}" && pwd) || { echo "ci-jack-tests: no build folder"; exit 1; }
shift $(( $# > 0 ? 1 : 0 ))
periods=("$@")
[ ${#periods[@]} -gt 0 ] || periods=(256 128 64 256@44100 256@96000)
cli=$build/apps/krtuner-cli/krtuner-cli
probe=$build/tests/host/krt-jack-probe
for f in "$cli" "$probe"; do
  [ -x "$f" ] || { echo "ci-jack-tests: $f is missing (build it first)"; exit 1; }
done
export KRTUNER_RESOURCES=${KRTUNER_RESOURCES:-$build/resources}
[ -f "$KRTUNER_RESOURCES/WaveFiles/mappingInstruction.kr" ] || {
  echo "ci-jack-tests: no sample library in $KRTUNER_RESOURCES (build the default_sample_library target)"; exit 1; }
ci_name=ci-jack-tests
. scripts/ci-common.sh  # (the working folder is the project root here)
export KRTUNER_HOME=$work/home
mkdir -p "$KRTUNER_HOME"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER=krt-ci-$$
# The engine's mode messages ("change to offline mode") are debug lines.
export KRT_LOG=debug
period=256
rate=48000

# The live player must stay online at every buffer size.
check_online() {  # name
  if grep -h "change to offline mode" "$work/$1.out" "$work/$1.err" >/dev/null 2>&1; then
    fail "$1 switched the live player to offline mode"
  fi
}

. scripts/ci-programs.sh  # (the working folder is the project root here)

ci_context=start
for setting in "${periods[@]}"; do
  ci_context=$setting
  period=${setting%@*}
  rate=48000
  [[ $setting == *@* ]] && rate=${setting#*@}
  started=$(date +%s)
  start_jackd "$period" "$rate" || exit 1

  # 1. MIDI note in, audio out.
  if start_program instrument "Ctrl-C ends" out instrument --api jack --midi-api jack; then
    for note in 69 57; do
      if out=$("$probe" note --note $note --midi-to KRTuner:KRTuner \
               --record-from "KRTuner-audio:outport 0" --seconds 1.5 --max-cents 10 2>&1); then
        log "1. $out"
      else
        fail "1. note $note: $out"
      fi
    done
    stop_program; rc=$?
    [ $rc -eq 0 ] || fail "1. instrument ended with status $rc"
    check_online instrument
  else
    fail "1. instrument did not start"
  fi

  # 2. 440 Hz in, A current in the live tuner.
  if start_program listen "Ctrl-C ends" err listen --api jack --midi-api jack; then
    "$probe" tone --to "KRTuner-audio:inport 0" --hz 440 --seconds 2 || fail "2. tone client failed"
    sleep 0.3
    stop_program; rc=$?
    [ $rc -eq 0 ] || fail "2. listen ended with status $rc"
    check_online listen
    if grep -q "(MIDI 69)" "$work/listen.out"; then
      log "2. $(grep "(MIDI 69)" "$work/listen.out" | head -1)"
    else
      fail "2. listen did not make MIDI 69 current:"; cat "$work/listen.out" "$work/listen.err"
    fi
  else
    fail "2. listen did not start"
  fi

  # 3. The server goes away under the running program (48000 Hz only).
  if [ "$rate" != 48000 ]; then
    :
  # No --api: the default choice finds the running server, and tries to start
  # again go to that server, not to another API.
  elif start_program instrument "Ctrl-C ends" out instrument --midi-api jack; then
    pid=$program_pid
    stop_jackd
    sleep 2
    check_outlived_server 3. "$pid" "$work/instrument.err" server
    if grep -E "ALSA|PulseAudio" "$work/instrument.err"; then
      fail "3. another audio API was tried while the JACK server was away"
    fi
    if start_jackd "$period" "$rate"; then
      for _ in $(seq 1 50); do
        grep -q "audio running again" "$work/instrument.err" &&
          grep -q "MIDI server is back" "$work/instrument.err" && break
        sleep 0.2
      done
      if grep -q "audio running again" "$work/instrument.err" &&
         grep -q "MIDI server is back" "$work/instrument.err"; then
        sleep 0.5  # the MIDI interface list settles
        # A client the server does not run is noticed and reopened by the
        # program within a few seconds; a second try follows after that time.
        if out=$("$probe" note --note 64 --seconds 1.5 2>&1) ||
           { sleep 5; out=$("$probe" note --note 64 --seconds 1.5 2>&1); }; then
          log "3. after the server came back: $out"
        else
          fail "3. no sound after the server came back: $out"
          log "3. the program said:"; cat "$work/instrument.err"
        fi
      else
        fail "3. the program did not find the server again:"; cat "$work/instrument.err"
      fi
    fi
    stop_program; rc=$?
    [ $rc -eq 0 ] || fail "3. instrument ended with status $rc after the server went away"
    check_online instrument
  else
    fail "3. instrument did not start"
  fi
  stop_jackd
  log "done in $(( $(date +%s) - started )) s"
done

ci_context=all
ci_finish
