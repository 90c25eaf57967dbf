#!/usr/bin/env bash
# Builds KRTuner and runs the tuner: `scripts/krtuner.sh detect a4.wav`,
# `scripts/krtuner.sh listen`, ... (arguments go to krtuner-cli).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" >&2
exec "$root/${KRT_BUILD_DIR:-build}/apps/krtuner-cli/krtuner-cli" "$@"
