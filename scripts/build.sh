#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Configures and builds KRTuner in build/ (or $KRT_BUILD_DIR), installing the
# Debian packages it needs first. Extra arguments go to the CMake configure step.
# A successful build leaves build/.source-stamp, which scripts/krtuner.sh
# compares the source tree with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --quiet build
build_dir=${KRT_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
touch "$build_dir/.source-stamp.new"
cmake --build "$build_dir" --parallel "${KRT_JOBS:-$(nproc)}"
mv "$build_dir/.source-stamp.new" "$build_dir/.source-stamp"
