#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Writes the man page of krtuner-cli with help2man: the program's own --help
# and --version, and a COMMANDS section made of each command's --help.
# Usage: make-manpage.sh PROGRAM OUT.1
set -eu
program=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commands=$("$program" --help | sed -n '/^commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
{
  echo "[COMMANDS]"
  for c in $commands; do
    echo ".SS $c"
    echo ".nf"
    # roff takes a leading dot or quote as a request, and backslashes as escapes
    "$program" help "$c" | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    echo ".fi"
  done
  cat <<'TEXT'
[ENVIRONMENT]
.TP
.B KRT_LOG
quiet, info (the default) or debug: what the log on standard error shows.
.TP
.B KRTUNER_HOME
one folder for the settings (in Settings/) and the tuning presets, instead of the two under FILES.
.TP
.B XDG_CONFIG_HOME, XDG_DATA_HOME
the base folders of the settings and the presets (when they hold an absolute path).
.TP
.B KRTUNER_RESOURCES
the folder of the sample library WaveFiles (default ../share/krtuner beside the program's folder).
.TP
.B KRTUNER_AUDIO_API, KRTUNER_MIDI_API
the audio API (jack, pulse, alsa) and MIDI API (jack, alsa) to use.
[FILES]
.TP
.I ~/.config/krtuner/main.plist
the settings.
.TP
.I ~/.local/share/krtuner/
tuning presets (UserSetting/, one property list each), the chosen preset
(unmanagedstorage.plist), the MIDI controller mapping and saved analyses.
Files that earlier versions kept in ~/.local/share/krtuner/Settings and
~/.local/share/krtuner/groups move here at the first start.
[EXIT STATUS]
0 done, 1 a file could not be read or written or the audio system failed, 2 bad arguments,
128 + N when signal N (Ctrl-C: 130) stopped a command before its end.
TEXT
} > "$work/extra.h2m"
help2man --no-info --section=1 --name="chromatic instrument tuner and reference-note sampler" \
  --include="$work/extra.h2m" --output="$out.tmp" "$program"
mv "$out.tmp" "$out"
