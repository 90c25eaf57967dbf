#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# The Debian package as a user gets it: builds it (scripts/package.sh), checks
# it with lintian, installs it with apt-get, runs the installed programs from
# /usr (krtuner-cli render, detect and trace, the plugin through lilv's
# lv2info, krtuner --version), validates the installed desktop entry and
# AppStream metadata, then removes the package and checks nothing is left.
# Usage: scripts/ci-package-tests.sh [BUILD_DIR]   (default: build, packaged as
# it is; scripts/package.sh without a folder makes a Release build instead)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRT_BUILD_DIR:-build}}
failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports and counts a failure
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

scripts/package.sh "$build" || { echo "ci-package-tests: the package was not built"; exit 1; }
deb=$(ls dist/krtuner_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Depends:/p'

# lintian: clean but for these tags, each with its reason:
#   hardening-no-fortify-functions: the tree builds with the compiler's defaults,
#     not dpkg-buildflags (CPack, not dpkg-buildpackage, makes the package).
suppressed=hardening-no-fortify-functions
check "lintian" lintian --fail-on error,warning --suppress-tags "$suppressed" "$deb"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W -f='${Status}' krtuner 2>/dev/null | grep -q 'install ok installed'; then
  echo "ci-package-tests: krtuner is installed already; remove it first"; exit 1
fi
$sudo apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null || {
  echo "ci-package-tests: apt-get could not install $deb"; exit 1; }
cleanup() { $sudo apt-get remove -y -qq krtuner >/dev/null 2>&1 || true; rm -rf "$work"; }
work=$(mktemp -d)
trap cleanup EXIT

# The installed programs, from /usr, in a fresh home, with nothing of the build tree.
run() { env -i PATH=/usr/bin:/bin HOME="$work/home" "$@"; }
mkdir -p "$work/home"
check "krtuner-cli is /usr/bin/krtuner-cli" test "$(command -v krtuner-cli)" = /usr/bin/krtuner-cli
names_licence() { run "$1" --version | grep -q 'GPL-3.0-or-later'; }
detects_a5() { run krtuner-cli detect "$work/a5.wav" | grep -q 'A5  (MIDI 69)'; }
is_png() { file "$work/trace.png" | grep -q 'PNG image data, 200 x 200'; }
settings_in_config() {
  run krtuner-cli settings set referencepitch 441 && test -f "$work/home/.config/krtuner/main.plist"
}
check "krtuner-cli --version names the licence" names_licence krtuner-cli
check "krtuner --version names the licence" names_licence krtuner
check "render plays the installed sample library" run krtuner-cli render "$work/a5.wav" --notes 69 --duration 1
check "detect hears the rendered A5" detects_a5
check "trace draws a PNG" run krtuner-cli trace "$work/a5.wav" "$work/trace.png" --size 200x200 --at 0.5
check "the trace is a 200 x 200 PNG" is_png
check "settings go to ~/.config/krtuner" settings_in_config
lists_plugin() { local out; out=$(lv2info http://krtuner.org/lv2/sampler) && grep -q 'KRTuner Sampler' <<<"$out"; }
check "lv2info finds the installed plugin" lists_plugin
so=$(dpkg -L krtuner | grep '/lv2/krtuner.lv2/krtuner.so$')
check "the plugin is in /usr/lib/lv2" test "$so" = /usr/lib/lv2/krtuner.lv2/krtuner.so
links_no_ffmpeg() { ! readelf -d "$so" | grep NEEDED | grep -Ei 'libav|libsw|X11|libva|vdpau'; }
check "the plugin links no FFmpeg, X11 or VA-API" links_no_ffmpeg
check "both man pages" test -f /usr/share/man/man1/krtuner.1.gz -a -f /usr/share/man/man1/krtuner-cli.1.gz
check "the scalable icon" test -f /usr/share/icons/hicolor/scalable/apps/krtuner.svg
check "the window's icon where the program looks" test -f /usr/share/krtuner/icons/krtuner-256.png
check "bash completion" test -f /usr/share/bash-completion/completions/krtuner-cli
check "desktop-file-validate" desktop-file-validate /usr/share/applications/org.krtuner.KRTuner.desktop
check "appstreamcli validate" appstreamcli validate --no-net \
  /usr/share/metainfo/org.krtuner.KRTuner.metainfo.xml

$sudo apt-get remove -y -qq krtuner >/dev/null
check "removed: no program left" test ! -e /usr/bin/krtuner-cli -a ! -e /usr/bin/krtuner
check "removed: no folder left" test ! -e /usr/share/krtuner -a ! -e /usr/lib/lv2/krtuner.lv2

if [ $failures -eq 0 ]; then
  echo "ci-package-tests: all checks passed"
else
  echo "ci-package-tests: $failures checks failed"
  exit 1
fi
