#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Writes the man page of krtuner (the desktop application) from the program's
# own --help and --version. Usage: make-krtuner-manpage.sh PROGRAM OUT.1
set -eu
"$(dirname "$0")/help2man-page.sh" "$1" "$2" "chromatic instrument tuner" \
  --no-discard-stderr <<'TEXT'
[FILES]
.TP
.I /usr/share/krtuner/
the sample library (WaveFiles), pictures, help pages and font.
[SEE ALSO]
.BR krtuner-cli (1)
TEXT
