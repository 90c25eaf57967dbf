#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Validates the bundle's two Turtle files against the LV2 specification
# bundles only (lv2_validate from lv2-dev): every property known, every value
# of the right type. Other plugin bundles installed on the machine, with
# mistakes of their own, take no part.
# Usage: validate-turtle.sh LV2_VALIDATE BUNDLE_DIR
set -euo pipefail
validate=$1
bundle=$(cd "$2" && pwd)
out=$("$validate" "$bundle/manifest.ttl" "$bundle/krtuner.ttl" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
# sord_validate (under lv2_validate) reports warnings and errors as lines.
if grep -qiE "error|warning" <<<"$out" && ! grep -q "Found 0 errors" <<<"$out"; then exit 1; fi
