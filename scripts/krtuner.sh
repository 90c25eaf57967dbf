#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Runs KRTuner from the source tree. Without arguments it starts the desktop
# application (the window); with arguments they go to the command line,
# `scripts/krtuner.sh listen`, `scripts/krtuner.sh detect a4.wav`, ...
# It builds first only when there is no build yet or a file of the tree
# changed since the last build, and then only the programs (installing the
# Debian packages that building and running need); otherwise it runs the
# program straight away and prints nothing of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${KRT_BUILD_DIR:-build}"
stamp="$build/.source-stamp"

out_of_date() {
  [ -x "$build/apps/krtuner-cli/krtuner-cli" ] && [ -f "$stamp" ] || return 0
  # Any file or folder (a folder changes when a file is added or removed)
  # newer than the last build, outside the build folders and .git.
  [ -n "$(find "$root" \( -path "$root/.git" -o -path "$root/build*" -o -path "$build" \) -prune \
            -o -newer "$stamp" -print -quit)" ]
}

if out_of_date; then
  {
    "$root/scripts/setup-deps.sh" --quiet build
    if [ ! -f "$build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$build" -G Ninja -DKRT_BUILD_TESTS=OFF -DKRT_BUILD_BENCH=OFF >/dev/null
    fi
    touch "$stamp.run"
    cmake --build "$build" --parallel "${KRT_JOBS:-$(nproc)}" \
      --target krtuner-cli krtuner default_sample_library
    # Newer than every file the build saw; a full build (scripts/build.sh) also leaves it.
    mv "$stamp.run" "$stamp"
  } >&2
fi

if [ $# -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "krtuner: no display here (DISPLAY is not set), so the window cannot open." >&2
    echo "The tuner in the terminal: scripts/krtuner.sh listen   (all commands: scripts/krtuner.sh --help)" >&2
    exit 1
  fi
  exec "$build/apps/krtuner/krtuner"
fi
exec "$build/apps/krtuner-cli/krtuner-cli" "$@"
