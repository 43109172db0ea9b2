#!/usr/bin/env bash
# The copyright check of the package test must pass our copyright file and fail on each way it can
# go wrong: check_copyright_gate.sh SOURCE_DIR
# Each case edits a copy of package/copyright (or of LICENSE) with one sed script and runs
# check_copyright.sh on the pair.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# case | file edited | sed script | check_copyright.sh's exit status | what its output holds
cases=(
  "ours|copyright||0|"
  "another Format line|copyright|1s/1\.0/0.1/|1|does not begin with 'Format:"
  "no paragraph for all files|copyright|s/^Files: \*\$/Files: app\/*/|1|no paragraph 'Files: *'"
  "another holder|copyright|s/Test and Alignment developers\$/bench software developers/|1|Copyright is '2026-2027 The QM-4620 bench software developers'"
  "other years|copyright|s/^Copyright: 2026-2027/Copyright: 2026/|1|Copyright is '2026 The QM-4620"
  "no licence granted|copyright|s/^License: Expat\$/License: none-granted/|1|License is 'none-granted'"
  "the licence's name alone|copyright|/^License: /,\$ { /^ /d }|1|the licence has no text"
  "a word of the text taken out|copyright|s/ merge,//|1|the licence text differs"
  "a paragraph break lost|copyright|0,/^ \.\$/ { /^ \.\$/d }|1|the licence text differs"
  "LICENSE of another holder|LICENSE|3s/Test and Alignment/bench software/|1|LICENSE names 'The QM-4620 bench software developers'"
  "LICENSE not the MIT licence|LICENSE|1s/MIT/BSD/|1|does not begin with 'MIT License'"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name edited script expected_status expected_text <<<"$entry"
  dir=$scratch/${name//[ \',]/-}
  mkdir -p "$dir"
  cp "$source_dir/package/copyright" "$dir/copyright"
  cp "$source_dir/LICENSE" "$dir/LICENSE"
  [ -z "$script" ] || sed -i -e "$script" "$dir/$edited"
  if [ -n "$script" ] && cmp -s "$dir/$edited" "$source_dir/$([ "$edited" = LICENSE ] || echo package/)$edited"; then
    echo "copyright gate, $name: the edit changed nothing"
    failures=$((failures + 1))
    continue
  fi
  status=0
  "$source_dir/package/check_copyright.sh" "$dir/copyright" "$dir/LICENSE" 2>"$dir/out" || status=$?
  if [ "$status" != "$expected_status" ]; then
    echo "copyright gate, $name: exit status $status, not $expected_status; it printed:"
    cat "$dir/out"
    failures=$((failures + 1))
  elif [ -n "$expected_text" ] && ! grep -qF -- "$expected_text" "$dir/out"; then
    echo "copyright gate, $name: no '$expected_text' in what it printed:"
    cat "$dir/out"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo "copyright gate: ${#cases[@]} copyright files judged as expected"
