#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Builds KRTuner with its tests and runs them all, installing the test stack
# first. Extra arguments go to the CMake configure step (for example
# -DKRT_SANITIZE=address,undefined).
# The tests run with HOME on an empty folder, which must hold no krtuner
# files afterwards: no test reads or writes the real home.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --quiet test
scripts/build.sh -DKRT_BUILD_TESTS=ON -DKRT_BUILD_BENCH=ON "$@"
build_dir=${KRT_BUILD_DIR:-build}
test_home=$(mktemp -d "${TMPDIR:-/tmp}/krt-test-home-XXXXXX")
trap 'rm -rf "$test_home"' EXIT
status=0
HOME=$test_home ctest --test-dir "$build_dir" --output-on-failure --parallel "${KRT_JOBS:-$(nproc)}" \
  --timeout 600 || status=$?
written=$(find "$test_home" -ipath '*krtuner*' | head -20)
if [ -n "$written" ]; then
  echo "tests wrote into the home folder:" >&2
  echo "$written" >&2
  status=1
fi
exit $status
