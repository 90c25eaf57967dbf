#!/usr/bin/env bash
# Configures and builds KRTuner in build/ (or $KRT_BUILD_DIR), installing the
# Debian packages it needs first. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --quiet
build_dir=${KRT_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "${KRT_JOBS:-$(nproc)}"
