#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# The desktop application's command line and signals, without a display
# (Qt's offscreen platform): bad API names are refused as the command line
# refuses them, --help and --version come from the program's own tables and
# the build's version, and a polite kill ends the window through its event
# loop (which saves the settings) rather than by the signal's default action.
# Usage: app-arguments.sh PROGRAM VERSION   (KRTUNER_HOME set by the test)
set -u
app=$1
version=$2
export QT_QPA_PLATFORM=offscreen
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect STATUS TEXT ARGS...: the exit status and a line of the output
expect() {
  want=$1 text=$2
  shift 2
  timeout 30 "$app" "$@" >"$work/out" 2>&1
  got=$?
  [ "$got" -eq "$want" ] || fail "krtuner $*: status $got, wanted $want: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" || fail "krtuner $*: no '$text' in: $(cat "$work/out")"
}
expect 2 "krtuner: --api: unknown audio API 'bogus' (use " --api bogus
expect 2 "krtuner: --midi-api: unknown MIDI API 'bogus' (use " --midi-api bogus
expect 2 "krtuner: --size must be compact or regular" --size huge
expect 2 "krtuner: unexpected argument 'extra'" extra
expect 0 "krtuner $version" --version
expect 0 "  --midi-api M     MIDI API: jack or alsa" --help
expect 0 "usage: krtuner [--input FILE] [--api A] [--device D]" --help

# SIGTERM while the window is being made (the settings file has just
# appeared: the handler is in place, the event loop not yet running) and
# once it runs: either way the event loop ends the program, with status 0.
for wait in 0 3; do
  rm -rf "$KRTUNER_HOME/Settings"
  "$app" --api alsa --device krt-no-such-device >"$work/run.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    [ -f "$KRTUNER_HOME/Settings/main.plist" ] && break
    sleep 0.1
  done
  sleep "$wait"
  kill -TERM "$pid"
  ended=""
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [ -z "$ended" ]; then
    kill -KILL "$pid"
    fail "SIGTERM ${wait}s after the start: still running 10 s later"
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "SIGTERM ${wait}s after the start: status $status: $(tail -5 "$work/run.out")"
done

[ "$failures" -eq 0 ] && echo "app arguments and signals: all good"
exit "$failures"
