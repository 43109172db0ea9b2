#!/usr/bin/env bash
# The lintian step of the package test must pass a sound package and fail on an error or a
# warning: check_lintian_gate.sh SOURCE_DIR
# Builds small packages with dpkg-deb, one whole (a script with its manual page, the changelog and
# the copyright file of ours) and others each missing one piece, and runs lintian_check.sh on each.
# Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v lintian >/dev/null || {
  echo "lintian is not installed"
  exit 77
}
failures=0

# A whole package: one program with its manual page, the doc directory as Debian wants it.
probe() {
  local root=$1 doc=$1/usr/share/doc/qm4620-probe
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc"
  cat >"$root/DEBIAN/control" <<'CONTROL'
Package: qm4620-probe
Version: 1.0
Architecture: all
Maintainer: QM-4620 bench software <qm4620@example.invalid>
Section: electronics
Priority: optional
Description: probe of the lintian step of the package test
 One script with its manual page, for the checker to judge.
CONTROL
  printf '#!/bin/sh\necho probe\n' >"$root/usr/bin/qm4620-probe"
  chmod 755 "$root/usr/bin/qm4620-probe"
  printf '.TH QM4620-PROBE 1 2026-12-25 qm4620\n.SH NAME\nqm4620-probe \\- prints probe\n' |
    gzip -9n >"$root/usr/share/man/man1/qm4620-probe.1.gz"
  printf 'qm4620-probe (1.0) unstable; urgency=medium\n\n  * Probe.\n\n -- %s  %s\n' \
    "QM-4620 bench software <qm4620@example.invalid>" "Fri, 25 Dec 2026 09:30:00 +0000" |
    gzip -9n >"$doc/changelog.gz"
  cp "$source_dir/package/copyright" "$doc/copyright"
}

# case | what is taken away | lintian_check.sh's exit status | what a line of its output holds
cases=(
  "whole||0|"
  "no copyright file|usr/share/doc/qm4620-probe/copyright|1|E: qm4620-probe: no-copyright-file"
  "no manual page|usr/share/man/man1/qm4620-probe.1.gz|1|W: qm4620-probe: no-manual-page"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name removed expected_status expected_line <<<"$entry"
  root=$scratch/${name// /-}
  probe "$root"
  [ -z "$removed" ] || rm "$root/$removed"
  dpkg-deb --root-owner-group --build "$root" "$root.deb" >/dev/null
  status=0
  "$source_dir/package/lintian_check.sh" "$root.deb" 2>"$root.out" || status=$?
  if [ "$status" != "$expected_status" ]; then
    echo "lintian gate, $name: exit status $status, not $expected_status; it printed:"
    cat "$root.out"
    failures=$((failures + 1))
  elif [ -n "$expected_line" ] && ! grep -qF -- "$expected_line" "$root.out"; then
    echo "lintian gate, $name: no line '$expected_line' in what it printed:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo "lintian gate: ${#cases[@]} packages judged as expected"
