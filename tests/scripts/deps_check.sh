#!/usr/bin/env bash
# tools/deps with stand-ins for dpkg-query, apt-get and sudo: with every package installed it
# calls no apt at all; with one missing it installs that one alone, waiting for the dpkg lock.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# The last word is the package; the ones named in MISSING are not installed.
for p in $MISSING; do [ "$p" = "${!#}" ] && { echo -n not-installed; exit 0; }; done
echo -n installed
STUB
cat >"$scratch/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$APT_CALLS"
STUB
cat >"$scratch/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$scratch/bin/"*
export APT_CALLS=$scratch/apt-calls
status=0

touch "$APT_CALLS"
PATH=$scratch/bin:$PATH MISSING="" "$root/tools/deps" >"$scratch/out" 2>&1 || {
  echo "FAIL: with everything installed tools/deps failed:"; cat "$scratch/out"; status=1; }
if [ -s "$APT_CALLS" ]; then
  echo "FAIL: with everything installed tools/deps called apt:"; cat "$APT_CALLS"; status=1
fi

: >"$APT_CALLS"
PATH=$scratch/bin:$PATH MISSING="tidy" "$root/tools/deps" >"$scratch/out" 2>&1 || {
  echo "FAIL: with tidy missing tools/deps failed:"; cat "$scratch/out"; status=1; }
install=$(grep ' install ' "$APT_CALLS" || true)
case "$install" in
  *DPkg::Lock::Timeout=*" tidy") ;;
  *) echo "FAIL: with tidy missing, not tidy alone installed waiting for the lock:"
     cat "$APT_CALLS"; status=1 ;;
esac
[ $status -eq 0 ] && echo "tools/deps: no apt with nothing missing; only the missing one installed"
exit $status
