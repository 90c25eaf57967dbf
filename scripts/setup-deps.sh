#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking KRTuner need.
# Idempotent: packages already present are left alone; the package index is refreshed
# only when something is missing. Usage: scripts/setup-deps.sh [--quiet]
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries of the product
  libplist-dev libsndfile1-dev libsoxr-dev libpcre2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  librtaudio-dev librtmidi-dev lv2-dev liblilv-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libepoxy-dev libpng-dev libegl-dev libegl1-mesa-dev
  libgl1-mesa-dri fonts-glasstty libcli11-dev nlohmann-json3-dev help2man
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sox libsox-dev libaubio-dev jackd2 jack-tools fluidsynth timgm6mb-soundfont
  xvfb xauth xdotool imagemagick pulseaudio pulseaudio-utils lilv-utils jalv sordi
  # other LV2 bundles beside ours, for the Turtle check
  x42-plugins
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  [ "${1:-}" = "--quiet" ] || echo "setup-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
