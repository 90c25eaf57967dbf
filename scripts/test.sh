#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Builds KRTuner with its tests and runs them all, installing the test stack
# first. Extra arguments go to the CMake configure step (for example
# -DKRT_SANITIZE=address,undefined).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --quiet test
scripts/build.sh -DKRT_BUILD_TESTS=ON -DKRT_BUILD_BENCH=ON "$@"
build_dir=${KRT_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure --parallel "${KRT_JOBS:-$(nproc)}" --timeout 600
