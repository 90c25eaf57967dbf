# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Sourced by the end-to-end scripts: starting and stopping the program under
# test. Expects $cli (the krtuner-cli binary), $work (the scratch folder) and a
# log function; sets $program_pid.

# Starts the program in the background and waits for its ready line.
start_program() {  # name ready-text stream args...
  local name=$1 ready=$2 stream=$3; shift 3
  "$cli" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  program_pid=$!
  for _ in $(seq 1 150); do
    grep -q "$ready" "$work/$name.$stream" 2>/dev/null && return 0
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
  done
  log "$name did not get ready:"; cat "$work/$name.out" "$work/$name.err"
  return 1
}

# Ctrl-C, then the exit status (124 when it does not end within 10 s).
stop_program() {
  local pid=$program_pid
  program_pid=""
  kill -INT "$pid" 2>/dev/null
  wait_for_exit "$pid"
}

# The exit status of a process told to end (124, and killed, when it does not
# end within 10 s).
wait_for_exit() {  # pid
  local pid=$1
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 124
}
