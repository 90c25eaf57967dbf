#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Puts the licence identifier and the copyright line at the top of every source
# file of the tree that lacks them (C++, CMake, shell, Turtle, Qt Designer and
# other XML, desktop entries), in the comment style of each file: after a #!
# line or an <?xml ...?> declaration, else first.
#   scripts/spdx.sh           add the lines where missing
#   scripts/spdx.sh --check   list the files without them; fails when there are any
# Files are those git knows (tracked, or new and not ignored), else all files
# under the tree outside build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

spdx="SPDX-License-Identifier: GPL-3.0-or-later"
copyright="Copyright (C) 2026 The KRTuner developers"
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: scripts/spdx.sh [--check]" >&2; exit 2 ;;
esac

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -type d \( -name '.git' -o -name 'build*' -o -name 'dist' \) -prune -o -type f -print | sed 's|^\./||'
  fi
}

# Sets `style` to the comment style of a file: "//", "#", "xml" or "" (not a source).
style_of() {
  style=""
  case "$1" in
    fuzz/corpus/*) ;;
    *.cpp|*.h|*.c|*.cc|*.hpp|*.glsl|*.vert|*.frag) style="//" ;;
    CMakeLists.txt|*/CMakeLists.txt|*.cmake|*.sh|*.bash|*.py|*.ttl|*.ttl.in|*.desktop|.ci/run) style="#" ;;
    *.ui|*.xml|*.svg) style="xml" ;;
  esac
}

missing=0
while IFS= read -r file; do
  [ -f "$file" ] || continue
  style_of "$file"
  [ -n "$style" ] || continue
  mapfile -n 5 -t top < "$file"
  [[ "${top[*]}" == *"SPDX-License-Identifier:"* ]] && continue
  if $check; then
    echo "$file"
    missing=$((missing + 1))
    continue
  fi
  case $style in
    xml) lines="<!-- $spdx -->"$'\n'"<!-- $copyright -->" ;;
    *) lines="$style $spdx"$'\n'"$style $copyright" ;;
  esac
  first=${top[0]:-}
  tmp=$(mktemp "$file.XXXXXX")
  if [[ $first == '#!'* || $first == '<?xml'* ]]; then
    { printf '%s\n' "$first"; printf '%s\n' "$lines"; tail -n +2 "$file"; } > "$tmp"
  else
    { printf '%s\n' "$lines"; cat "$file"; } > "$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(list_files)

if $check; then
  if [ $missing -gt 0 ]; then
    echo "spdx: $missing source files above lack the line '$spdx' (run scripts/spdx.sh)" >&2
    exit 1
  fi
  echo "spdx: every source file carries its licence identifier"
fi
