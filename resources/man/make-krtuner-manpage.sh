#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Writes the man page of krtuner (the desktop application) with help2man from
# the program's own --help and --version. Usage: make-krtuner-manpage.sh PROGRAM OUT.1
set -eu
program=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/extra.h2m" <<'TEXT'
[FILES]
.TP
.I ~/.config/krtuner/main.plist
the settings ($XDG_CONFIG_HOME/krtuner when that variable is set).
.TP
.I ~/.local/share/krtuner/
tuning presets (UserSetting/, one property list each), the chosen preset
(unmanagedstorage.plist), the MIDI controller mapping and saved analyses
($XDG_DATA_HOME/krtuner when that variable is set).
.TP
.I /usr/share/krtuner/
the sample library (WaveFiles), pictures, help pages and font.
[ENVIRONMENT]
.TP
.B KRT_LOG
quiet, info (the default) or debug: what the log on standard error shows.
.TP
.B KRTUNER_HOME
one folder for settings (in Settings/) and presets instead of the two above.
.TP
.B KRTUNER_RESOURCES
the folder of the resources (default ../share/krtuner beside the program's folder).
[SEE ALSO]
.BR krtuner-cli (1)
TEXT
help2man --no-info --no-discard-stderr --section=1 --name="chromatic instrument tuner" \
  --include="$work/extra.h2m" --output="$out.tmp" "$program"
mv "$out.tmp" "$out"
