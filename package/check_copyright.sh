#!/usr/bin/env bash
# The copyright file against the licence it grants: check_copyright.sh COPYRIGHT LICENSE
# COPYRIGHT is Debian's machine-readable form (copyright-format 1.0), LICENSE the file at the top
# of the source tree. Both must name the project's holders; the copyright file's Files: * paragraph
# must grant the MIT licence under Debian's short name for it (Expat) with the very text of
# LICENSE, folded as the format folds it (a blank line as " ."). Prints each finding on standard
# error and exits 1 on any.
set -euo pipefail
copyright=$1
license=$2
holder="The QM-4620 Test and Alignment developers"
format="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
failures=0
fail() {
  echo "copyright: $*" >&2
  failures=$((failures + 1))
}

# LICENSE: the MIT licence's heading, the copyright line, a blank line, the permission text.
[ "$(head -n 1 "$license")" = "MIT License" ] || fail "LICENSE does not begin with 'MIT License'"
license_line=$(sed -n '3p' "$license")
[[ $license_line =~ ^Copyright\ \(c\)\ ([0-9-]+)\ (.*)$ ]] ||
  fail "LICENSE's third line is not 'Copyright (c) YEARS HOLDER': '$license_line'"
years=${BASH_REMATCH[1]:-}
[ "${BASH_REMATCH[2]:-}" = "$holder" ] || fail "LICENSE names '${BASH_REMATCH[2]:-}', not '$holder'"
expected_text=$(tail -n +5 "$license")
[ -n "$expected_text" ] || fail "LICENSE holds no licence text"

[ "$(head -n 1 "$copyright")" = "$format" ] || fail "the file does not begin with '$format'"
# The paragraph for all files (paragraphs stand between blank lines).
paragraph=$(awk -v RS= '/(^|\n)Files: \*(\n|$)/ { print; exit }' "$copyright")
if [ -z "$paragraph" ]; then
  fail "no paragraph 'Files: *'"
else
  copyright_field=$(sed -n 's/^Copyright: //p' <<<"$paragraph")
  [ "$copyright_field" = "$years $holder" ] ||
    fail "Copyright is '$copyright_field', not '$years $holder' as LICENSE says"
  license_field=$(sed -n 's/^License: //p' <<<"$paragraph")
  [ "$license_field" = Expat ] || fail "License is '$license_field', not Expat (the MIT licence)"
  text=$(awk '/^License: / { inside = 1; next }
              inside && /^ / { line = substr($0, 2); print (line == "." ? "" : line); next }
              { inside = 0 }' <<<"$paragraph")
  if [ -z "$text" ]; then
    fail "the licence has no text"
  elif [ "$text" != "$expected_text" ]; then
    fail "the licence text differs from LICENSE's:"$'\n'"$(diff <(echo "$expected_text") <(echo "$text") || true)"
  fi
fi
[ $failures -eq 0 ]
