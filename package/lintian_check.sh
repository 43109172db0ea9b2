#!/usr/bin/env bash
# Judges a Debian package as Debian's own checker does: lintian_check.sh DEB [TAG...]
# Exits 0 when lintian reports neither an error nor a warning (E: or W:) nor any of the TAGs at
# the info level (I:), 1 with the whole of lintian's output on standard error when it does or when
# lintian itself fails, 77 when lintian is not installed (tools/deps installs it).
set -uo pipefail
deb=$1
shift
if ! command -v lintian >/dev/null; then
  echo "lintian: not installed, $deb not judged" >&2
  exit 77
fi
# Run as root, lintian says so on standard error: a remark, not a finding.
output=$(lintian --display-info --fail-on error,warning "$deb" 2>&1)
status=$?
found=$(grep -E '^[EW]: ' <<<"$output")
for tag in "$@"; do
  [ -z "$tag" ] || found+=$(grep -E "^I: [^ ]+: ${tag}( |\$)" <<<"$output")
done
if [ $status -ne 0 ] || [ -n "$found" ]; then
  echo "lintian $(basename "$deb") (exit status $status):" >&2
  echo "$output" >&2
  exit 1
fi
exit 0
