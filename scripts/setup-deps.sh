#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Installs the Debian packages KRTuner needs, by purpose:
#   build    building and running the programs (scripts/krtuner.sh, scripts/build.sh)
#   test     the above, plus the tests, benchmarks and end-to-end checks (scripts/test.sh)
#   package  the above build set, plus what building and checking the Debian package needs
#   all      everything (the default)
# Idempotent: packages already present are left alone; the package index is refreshed
# only when something is missing. Usage: scripts/setup-deps.sh [--quiet] [build|test|package|all]
set -euo pipefail

quiet=false
purpose=all
for arg in "$@"; do
  case $arg in
    --quiet) quiet=true ;;
    build|test|package|all) purpose=$arg ;;
    *) echo "usage: scripts/setup-deps.sh [--quiet] [build|test|package|all]" >&2; exit 2 ;;
  esac
done

build_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries of the product and what the build runs
  libplist-dev libsndfile1-dev libsoxr-dev libpcre2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  librtaudio-dev librtmidi-dev libjack-jackd2-dev libasound2-dev lv2-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libepoxy-dev libpng-dev libegl-dev libegl1-mesa-dev
  libgl1-mesa-dri fonts-glasstty libcli11-dev nlohmann-json3-dev help2man
)
test_packages=(
  clang libclang-rt-14-dev liblilv-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sox libsox-dev libaubio-dev jackd2 jack-tools fluidsynth timgm6mb-soundfont
  xvfb xauth xdotool imagemagick pulseaudio pulseaudio-utils lilv-utils jalv sordi
  # other LV2 bundles beside ours, for the Turtle check
  x42-plugins
)
package_packages=(
  dpkg-dev file lintian desktop-file-utils appstream lilv-utils
)

case $purpose in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  $quiet || echo "setup-deps: all ${#packages[@]} packages for '$purpose' present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
