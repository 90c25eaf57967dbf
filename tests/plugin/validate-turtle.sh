#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Validates the bundle's Turtle files against the LV2 schemas Debian installs
# (lv2-dev), with sord_validate: every property known, every value of the
# right type, every port with one index, symbol and name.
# Usage: validate-turtle.sh SORD_VALIDATE BUNDLE_DIR
set -euo pipefail
validate=$1
bundle=$(cd "$2" && pwd)
schemas=()
for dir in /usr/lib/lv2 /usr/local/lib/lv2; do
  [ -d "$dir" ] || continue
  while IFS= read -r f; do schemas+=("file://$f"); done < <(find "$dir" -name '*.ttl' ! -path '*krtuner.lv2*')
done
[ ${#schemas[@]} -gt 0 ] || { echo "validate-turtle: no LV2 schemas found (package lv2-dev)"; exit 1; }
"$validate" "${schemas[@]}" "file://$bundle/manifest.ttl" "file://$bundle/krtuner.ttl"
