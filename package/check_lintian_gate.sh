#!/usr/bin/env bash
# The lintian step of the package test must pass a sound package and fail on an error, a warning
# or an info-level tag it is given: check_lintian_gate.sh SOURCE_DIR
# Builds small packages with dpkg-deb, each one program with its manual page, the changelog and
# the copyright file of ours, less what a case takes away, and runs lintian_check.sh on each.
# Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v lintian >/dev/null || {
  echo "lintian is not installed"
  exit 77
}
arch=$(dpkg --print-architecture)
failures=0

# probe ROOT PROGRAM: a whole package in ROOT. PROGRAM "script" is a shell script (architecture
# all); anything else is linked into a stripped C++ program with those linker options.
probe() {
  local root=$1 program=$2 doc=$1/usr/share/doc/qm4620-probe
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc"
  local architecture="Architecture: all"
  if [ "$program" = script ]; then
    printf '#!/bin/sh\necho probe\n' >"$root/usr/bin/qm4620-probe"
    chmod 755 "$root/usr/bin/qm4620-probe"
  else
    echo 'int main() { return 0; }' >"$root.cpp"
    # shellcheck disable=SC2086 # the options are words of their own
    g++ -O2 $program "$root.cpp" -o "$root/usr/bin/qm4620-probe"
    strip --remove-section=.comment --remove-section=.note "$root/usr/bin/qm4620-probe"
    architecture="Architecture: $arch"$'\n'"Depends: libc6 (>= 2.34)"
  fi
  cat >"$root/DEBIAN/control" <<CONTROL
Package: qm4620-probe
Version: 1.0
$architecture
Maintainer: QM-4620 bench software <qm4620@example.invalid>
Section: electronics
Priority: optional
Description: probe of the lintian step of the package test
 One program with its manual page, for the checker to judge.
CONTROL
  printf '.TH QM4620-PROBE 1 2026-12-25 qm4620\n.SH NAME\nqm4620-probe \\- prints probe\n' |
    gzip -9n >"$root/usr/share/man/man1/qm4620-probe.1.gz"
  printf 'qm4620-probe (1.0) unstable; urgency=medium\n\n  * Probe.\n\n -- %s  %s\n' \
    "QM-4620 bench software <qm4620@example.invalid>" "Fri, 25 Dec 2026 09:30:00 +0000" |
    gzip -9n >"$doc/changelog.gz"
  cp "$source_dir/package/copyright" "$doc/copyright"
}

hardened="-Wl,-z,relro -Wl,-z,now"
# case | program | what is taken away | info-level tags that fail it | lintian_check.sh's exit
# status | what a line of its output holds
cases=(
  "whole|script||hardening-no-bindnow|0|"
  "whole, hardened program|$hardened||hardening-no-relro hardening-no-bindnow|0|"
  "no copyright file|script|usr/share/doc/qm4620-probe/copyright||1|E: qm4620-probe: no-copyright-file"
  "no manual page|script|usr/share/man/man1/qm4620-probe.1.gz||1|W: qm4620-probe: no-manual-page"
  "no bind-now, the tag given|-Wl,-z,relro||hardening-no-bindnow|1|I: qm4620-probe: hardening-no-bindnow"
  "no bind-now, the tag not given|-Wl,-z,relro||hardening-no-relro|0|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name program removed tags expected_status expected_line <<<"$entry"
  root=$scratch/${name//[ ,]/-}
  probe "$root" "$program"
  [ -z "$removed" ] || rm "$root/$removed"
  dpkg-deb --root-owner-group --build "$root" "$root.deb" >/dev/null
  status=0
  # shellcheck disable=SC2086 # one tag a word
  "$source_dir/package/lintian_check.sh" "$root.deb" $tags 2>"$root.out" || status=$?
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
