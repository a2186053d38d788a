#!/usr/bin/env bash
# Checks every tracked text file for trailing white space, CR LF line ends
# and a missing final newline.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r file; do
  [[ -f "$file" ]] || continue
  case "$file" in *.ico|*.png|tests/fuzz/corpus/*) continue ;; esac
  grep -Iq . "$file" 2>/dev/null || continue  # binary
  if grep -nE '[[:space:]]+$' "$file" | grep -v $'\r$' | head -3 | grep -q .; then
    echo "$file: trailing white space"; status=1
  fi
  if grep -q $'\r' "$file"; then echo "$file: CR in line ends"; status=1; fi
  if [[ -s "$file" && -n "$(tail -c 1 "$file")" ]]; then echo "$file: no final newline"; status=1; fi
done < <(git ls-files)
exit $status
