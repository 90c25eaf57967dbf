#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Writes the man page of one of the programs with help2man, from the
# program's own --help and --version, the entries both programs share
# (common.h2m beside this script) and the program's own sections, read from
# standard input in help2man's include format.
# Usage: help2man-page.sh PROGRAM OUT.1 DESCRIPTION [help2man options...] < own.h2m
set -eu
program=$1
out=$2
name=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/own.h2m"
help2man --no-info --section=1 --name="$name" --include="$here/common.h2m" \
  --include="$work/own.h2m" "$@" --output="$out.tmp" "$program"
mv "$out.tmp" "$out"
