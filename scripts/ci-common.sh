# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Sourced by the end-to-end scripts (scripts/ci-*.sh) and the application
# benchmark from the project root: their log lines and failure count, a
# private X server, a private home and JACK server, and the clean-up at exit.
# Expects $ci_name (the script's name, which starts each log line); makes the
# scratch folder $work.
#
# With $ci_xvfb_screen set (WIDTHxHEIGHTxDEPTH) the calling script first runs
# itself again under a private X server (xvfb-run), with the same arguments.
if [ -n "${ci_xvfb_screen:-}" ] && [ -z "${KRT_CI_IN_X:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "$ci_name: xvfb-run is missing"; exit 1; }
  exec env KRT_CI_IN_X=1 xvfb-run -a -s "-screen 0 $ci_xvfb_screen" "$0" "$@"
fi

work=$(mktemp -d)
failures=0
jackd_pid=""
program_pid=""
ci_context=""  # when set, shown in brackets on every log line

log() { echo "$ci_name: ${ci_context:+[$ci_context] }$*"; }

# The program's own home (KRTUNER_HOME) and a runtime folder (XDG_RUNTIME_DIR)
# in the scratch folder, so nothing of the person running the script is used.
ci_private_home() {
  export KRTUNER_HOME=$work/home
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$KRTUNER_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}
fail() { log "FAIL: $*"; failures=$((failures + 1)); }

# Waits up to 10 s for a server: true once the command succeeds; false, with
# the server's log shown, when it never does or the process ends.
ci_wait_for_server() {  # name pid log-file command...
  local name=$1 pid=$2 logfile=$3; shift 3
  for _ in $(seq 1 50); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  log "$name did not come up:"; cat "$logfile"
  return 1
}

# A JACK server of our own (dummy driver, no sound card) named
# $JACK_DEFAULT_SERVER, so other servers on the machine are left alone.
start_jackd() {  # [period [rate]]
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r "${2:-48000}" -p "${1:-256}" \
    >>"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  ci_wait_for_server jackd "$jackd_pid" "$work/jackd.log" jack_lsp
}

stop_jackd() {
  [ -n "$jackd_pid" ] || return 0
  kill "$jackd_pid" 2>/dev/null
  wait "$jackd_pid" 2>/dev/null
  jackd_pid=""
}

# At exit: the processes whose ids are in the variables named by
# $ci_kill_at_exit are killed if they still run, the commands in
# $ci_stop_at_exit stop the servers, and the scratch folder goes.
ci_kill_at_exit="program_pid"
ci_stop_at_exit="stop_jackd"
cleanup() {
  local name
  for name in $ci_kill_at_exit; do
    [ -n "${!name:-}" ] && kill -KILL "${!name}" 2>/dev/null
  done
  for name in $ci_stop_at_exit; do "$name"; done
  rm -rf "$work"
}
trap cleanup EXIT

# The program outlived its server and said so in its log.
check_outlived_server() {  # check-label pid err-file server-word
  if kill -0 "$2" 2>/dev/null; then
    log "$1 still running after the $4 stopped"
  else
    fail "$1 the program died with the $4"
  fi
  if grep -q "server went away" "$3"; then
    log "$1 reported: $(grep "server went away" "$3" | head -1)"
  else
    fail "$1 no report of the lost $4:"; cat "$3"
  fi
}

# The last line: how many checks failed (exit status 1), or that all passed.
ci_finish() {
  if [ "$failures" -ne 0 ]; then
    log "$failures check(s) failed"
    exit 1
  fi
  log "all checks passed"
}
