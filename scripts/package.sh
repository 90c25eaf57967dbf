#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Builds the Debian package of KRTuner, dist/krtuner_<version>_<arch>.deb, with
# CPack's DEB generator: the programs stripped, runtime dependencies computed by
# dpkg-shlibdeps. Usage: scripts/package.sh [BUILD_DIR]
# Without BUILD_DIR it makes a Release build of the programs alone in
# build-package/; given an existing build folder (CI passes build/), it
# packages what that folder built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --quiet package
build_dir=${1:-build-package}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKRT_BUILD_TESTS=OFF -DKRT_BUILD_BENCH=OFF >/dev/null
else
  cmake "$build_dir" >/dev/null  # picks up changed install rules
fi
# Only what the package installs (a test build's other targets are not needed).
cmake --build "$build_dir" --parallel "${KRT_JOBS:-$(nproc)}" --target krtuner krtuner-cli \
  krtuner_lv2 default_sample_library krtuner_pictures krtuner-manpage krtuner-cli-manpage \
  krtuner_changelog
rm -rf dist && mkdir -p dist
cpack --config "$build_dir/CPackConfig.cmake" -B "$PWD/dist" >dist/cpack.log 2>&1 || {
  cat dist/cpack.log >&2
  exit 1
}
rm -rf dist/_CPack_Packages
ls dist/*.deb
