#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# End-to-end checks of the PulseAudio path on a private PulseAudio daemon (its
# own XDG_RUNTIME_DIR and HOME, a null sink at 48000 Hz whose monitor is the
# default source; no sound card needed):
#   1. krtuner-cli play A5 --api pulse, recorded from the sink's monitor with
#      parecord, is A (MIDI 69) within 5 cents by krtuner-cli detect;
#   2. a 440 Hz tone played into the sink makes krtuner-cli listen --api pulse
#      show A (MIDI 69);
#   3. the daemon stopped under the running listen is reported, listen keeps
#      running, finds the daemon again when it is back and hears E (MIDI 64).
# The live player never prints "change to offline mode" (the programs run with
# the engine's debug messages on).
# Usage: scripts/ci-pulse-tests.sh [BUILD_DIR]   (default: build; the build must
# contain krtuner-cli and the default sample library)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-${KRT_BUILD_DIR:-build}}" && pwd) || { echo "ci-pulse-tests: no build folder"; exit 1; }
cli=$build/apps/krtuner-cli/krtuner-cli
[ -x "$cli" ] || { echo "ci-pulse-tests: $cli is missing (build it first)"; exit 1; }
for tool in pulseaudio parecord paplay pactl sox; do
  command -v $tool >/dev/null || { echo "ci-pulse-tests: $tool is missing (scripts/setup-deps.sh)"; exit 1; }
done
export KRTUNER_RESOURCES=${KRTUNER_RESOURCES:-$build/resources}
[ -f "$KRTUNER_RESOURCES/WaveFiles/mappingInstruction.kr" ] || {
  echo "ci-pulse-tests: no sample library in $KRTUNER_RESOURCES (build the default_sample_library target)"; exit 1; }
ci_name=ci-pulse-tests
. scripts/ci-common.sh  # (the working folder is the project root here)
ci_stop_at_exit=stop_pulse
export KRTUNER_HOME=$work/krtuner
export XDG_RUNTIME_DIR=$work/run
export HOME=$work/home
mkdir -p "$KRTUNER_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER
export KRT_LOG=debug
pulse_pid=""

# Shared memory is off for the test daemon: when a daemon dies while a client's
# recording holds shared-memory blocks, libpulse's own threads can deadlock
# (its mainloop waits in pa_memimport_free while the reading thread waits for
# the mainloop's lock), and the client never learns that the daemon is gone.
# The checks here are about the program, not that libpulse fault.
start_pulse() {
  pulseaudio -n --disable-shm=yes --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=nullsink rate=48000" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  ci_wait_for_server pulseaudio "$pulse_pid" "$work/pulse.log" pactl info
}

stop_pulse() {
  [ -n "$pulse_pid" ] || return 0
  kill "$pulse_pid" 2>/dev/null
  wait "$pulse_pid" 2>/dev/null
  pulse_pid=""
}

. scripts/ci-programs.sh  # (the working folder is the project root here)

check_online() {  # name
  if grep -h "change to o" "$work/$1.out" "$work/$1.err" >/dev/null 2>&1; then
    fail "$1 changed the live player's mode:"; grep -h "change to o" "$work/$1.out" "$work/$1.err"
  fi
}

sox -n -r 48000 -c 1 "$work/a4.wav" synth 2.5 sine 440 gain -6 &&
  sox -n -r 48000 -c 1 "$work/e4.wav" synth 2.5 sine 329.628 gain -6 || { log "sox failed"; exit 1; }
start_pulse || exit 1

# 1. A reference note, recorded from the sink.
parecord -d nullsink.monitor --rate=48000 --channels=1 --format=float32le \
  --file-format=wav "$work/play.wav" 2>"$work/parecord.err" &
rec_pid=$!
sleep 0.3
if "$cli" play A5 --api pulse --duration 2 >"$work/play.out" 2>"$work/play.err"; then
  sleep 0.3
  kill -INT $rec_pid 2>/dev/null; wait $rec_pid 2>/dev/null
  detected=$("$cli" detect "$work/play.wav" 2>&1 | grep "(MIDI 69)" | tail -1)
  cents=$(echo "$detected" | sed -n 's/.* \([-+]\{0,1\}[0-9.]*\) cents.*/\1/p')
  if [ -n "$detected" ] && awk -v c="$cents" 'BEGIN { exit !(c < 5 && c > -5) }'; then
    log "1. play A5 recorded: $detected"
  else
    fail "1. the recording of play A5 is not A within 5 cents:"
    "$cli" detect "$work/play.wav" 2>&1 | tail -5; cat "$work/play.err"
  fi
  check_online play
else
  kill -INT $rec_pid 2>/dev/null; wait $rec_pid 2>/dev/null
  fail "1. play failed:"; cat "$work/play.out" "$work/play.err"
fi

# 2. A tone into the daemon, A current in the live tuner.
if start_program listen "Ctrl-C ends" err listen --api pulse; then
  paplay -d nullsink "$work/a4.wav" || fail "2. paplay failed"
  sleep 0.3
  if grep -q "(MIDI 69)" "$work/listen.out"; then
    log "2. $(grep "(MIDI 69)" "$work/listen.out" | head -1)"
  else
    fail "2. listen did not make MIDI 69 current:"; cat "$work/listen.out" "$work/listen.err"
  fi

  # 3. The daemon goes away under the running listen and comes back.
  stop_pulse
  # The loss is noticed within a second or so; a loaded machine may take longer.
  for _ in $(seq 1 50); do
    grep -q "server went away" "$work/listen.err" && break
    sleep 0.2
  done
  check_outlived_server 3. "$program_pid" "$work/listen.err" daemon
  if start_pulse; then
    for _ in $(seq 1 75); do
      grep -q "audio running again" "$work/listen.err" && break
      sleep 0.2
    done
    if grep -q "audio running again" "$work/listen.err"; then
      log "3. $(grep "audio running again" "$work/listen.err" | tail -1)"
      sleep 0.5
      paplay -d nullsink "$work/e4.wav" || fail "3. paplay failed"
      sleep 0.3
      if grep -q "(MIDI 64)" "$work/listen.out"; then
        log "3. after the daemon came back: $(grep "(MIDI 64)" "$work/listen.out" | head -1)"
      else
        fail "3. nothing heard after the daemon came back:"; cat "$work/listen.out" "$work/listen.err"
      fi
    else
      fail "3. listen did not find the daemon again:"; cat "$work/listen.err"
    fi
  fi
  stop_program; rc=$?
  [ $rc -eq 0 ] || fail "listen ended with status $rc"
  check_online listen
else
  fail "2. listen did not start"
fi

ci_finish
