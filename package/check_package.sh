#!/usr/bin/env bash
# The Debian package, built from a build tree and looked at as an installation would see it:
#   check_package.sh BUILD_DIR VERSION [LINTIAN_INFO_TAG...]
# Builds it with cpack, checks its name and control fields, unpacks it with dpkg-deb -x into a
# scratch root, runs qm4620 --version, qm4620-sim --help and qm4620-records --help from there,
# renders the three manual pages with man -l, where any warning fails, reads the changelog's newest
# version, holds the copyright file to LICENSE (check_copyright.sh), and has lintian judge the
# package (lintian_check.sh), where an error, a warning or one of the info-level tags given fails.
set -euo pipefail
build=$1
version=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "package: $*" >&2
  failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
  exit 1
}
deb=$scratch/cpack/qm4620_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  fail "no qm4620_${version}_${arch}.deb; cpack made: $(cd "$scratch/cpack" && echo *.deb)"
  exit 1
fi

# Control fields: the dependencies come from dpkg-shlibdeps, the description says what it is for.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = qm4620 ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
depended=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for lib in libc6 libstdc++6 libncursesw6 libtinfo6 libsqlite3-0 libtomlplusplus3; do
  grep -qx -- "$lib" <<<"$depended" || fail "Depends lacks $lib: '$depends'"
done
description=$(field Description)
[[ $description == "test and alignment of the QM-4620 communications receiver"$'\n'* ]] ||
  fail "Description does not start with its summary: '$description'"
grep -q "serial port" <<<"$description" || fail "Description does not say what the program does"

# What the package puts where.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
expected="./usr/bin/qm4620
./usr/bin/qm4620-records
./usr/bin/qm4620-sim
./usr/share/doc/qm4620/README.md
./usr/share/doc/qm4620/changelog.gz
./usr/share/doc/qm4620/copyright
./usr/share/doc/qm4620/limits.example.toml
./usr/share/man/man1/qm4620-records.1.gz
./usr/share/man/man1/qm4620-sim.1.gz
./usr/share/man/man1/qm4620.1.gz
./usr/share/qm4620/qm4620-records.schema.json"
files=$(cd "$root" && find . -type f | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "the package holds:"$'\n'"$files"$'\n'"instead of:"$'\n'"$expected"
for program in qm4620 qm4620-sim qm4620-records; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

# The programs run from there.
title="QM - 4620  Test and Alignment.    V3.1"
if out=$("$root/usr/bin/qm4620" --version 2>&1); then
  [ "$out" = "$title"$'\n'"qm4620 $version" ] || fail "qm4620 --version printed: '$out'"
else
  fail "qm4620 --version failed: $out"
fi
"$root/usr/bin/qm4620-sim" --help >"$scratch/sim-help" 2>&1 || fail "qm4620-sim --help failed"
grep -q "^Usage: qm4620-sim" "$scratch/sim-help" || fail "qm4620-sim --help: $(cat "$scratch/sim-help")"
"$root/usr/bin/qm4620-records" --help >"$scratch/records-help" 2>&1 ||
  fail "qm4620-records --help failed"
grep -q "^usage: qm4620-records" "$scratch/records-help" ||
  fail "qm4620-records --help: $(cat "$scratch/records-help")"

# The manual pages render without a single warning, from groff (all of its warnings) or man.
for page in qm4620 qm4620-sim qm4620-records; do
  file=$root/usr/share/man/man1/$page.1.gz
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$file" >"$scratch/$page.txt" \
      2>"$scratch/$page.err"; then
    fail "man -l $page failed"
  fi
  if [ -s "$scratch/$page.err" ]; then
    fail "man -l $page warned:"$'\n'"$(cat "$scratch/$page.err")"
  fi
  head -n 1 "$scratch/$page.txt" | grep -q "^${page^^}(1) " || fail "man -l $page gave no page header"
  grep -q "^NAME" "$scratch/$page.txt" || fail "man -l $page rendered no NAME section"
done

# The changelog's newest entry is the package's version.
changelog=$root/usr/share/doc/qm4620/changelog.gz
if newest=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version 2>&1); then
  [ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, not $version"
else
  fail "changelog.gz does not parse: $newest"
fi

# The copyright file in the machine-readable format (lintian reads that only in a source
# package): its Format line, a Files paragraph for all of it, the holders, and the MIT licence
# with the text of the source tree's LICENSE (check_copyright.sh).
"$(dirname "$0")/check_copyright.sh" "$root/usr/share/doc/qm4620/copyright" \
  "$(dirname "$0")/../LICENSE" || fail "the copyright file does not grant the licence (above)"

# Debian's own checker: not an error, not a warning, none of the info-level tags given.
lintian_status=0
"$(dirname "$0")/lintian_check.sh" "$deb" "$@" || lintian_status=$?
case $lintian_status in
  0) judged="lintian: no error, no warning" ;;
  77) judged="lintian not installed, not judged" ;;
  *) fail "lintian found errors, warnings or the info-level tags $* (above)" ;;
esac

[ $failures -eq 0 ] || exit 1
echo "package: qm4620_${version}_${arch}.deb: $(echo "$files" | wc -l) files, Depends: $depends; $judged"
