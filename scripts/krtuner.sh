#!/usr/bin/env bash
# Builds KRTuner and runs it. Without arguments it starts the desktop
# application (the window); with arguments they go to the command line,
# `scripts/krtuner.sh listen`, `scripts/krtuner.sh detect a4.wav`, ...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${KRT_BUILD_DIR:-build}"
"$root/scripts/build.sh" >&2
if [ $# -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "krtuner: no display here (DISPLAY is not set), so the window cannot open." >&2
    echo "The tuner in the terminal: scripts/krtuner.sh listen   (all commands: scripts/krtuner.sh --help)" >&2
    exit 1
  fi
  exec "$build/apps/krtuner/krtuner"
fi
exec "$build/apps/krtuner-cli/krtuner-cli" "$@"
