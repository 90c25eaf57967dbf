#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Writes the man page of krtuner-cli: the program's own --help and --version,
# and a COMMANDS section made of each command's --help.
# Usage: make-manpage.sh PROGRAM OUT.1
set -eu
program=$1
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
[FILES]
Files that earlier versions kept in ~/.local/share/krtuner/Settings and
~/.local/share/krtuner/groups move to ~/.local/share/krtuner at the first start.
[EXIT STATUS]
0 done, 1 a file could not be read or written or the audio system failed, 2 bad arguments,
128 + N when signal N (Ctrl-C: 130) stopped a command before its end.
[SEE ALSO]
.BR krtuner (1)
TEXT
} | "$(dirname "$0")/../../../resources/man/help2man-page.sh" "$program" "$2" \
  "chromatic instrument tuner and reference-note sampler"
