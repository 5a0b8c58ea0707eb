#!/bin/sh
# Builds the source tarball and runs R CMD check --as-cran on it (without the
# PDF manual: no LaTeX needed). Fails when the check reports an ERROR or a
# WARNING; NOTEs are listed but pass (see the README's development section).
#
#   sh tools/check.sh [directory for the tarball and vorlan.Rcheck]
#
# vorlan's dependencies (Imports, LinkingTo, Suggests) must be installed, as
# tools/install.sh and tools/test.sh do.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vorlan-check.XXXXXX")}
mkdir -p "$out"
cd "$out"

# No network for the checks that would ask remote services (CRAN's package
# database, URL checks, the world clock for file timestamps).
export _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false

start=$(date +%s)
R CMD build "$root"
tarball=$(ls -t vorlan_*.tar.gz | head -n 1)
status=0
R CMD check --as-cran --no-manual "$tarball" || status=$?
log=vorlan.Rcheck/00check.log
echo "R CMD check took $(( $(date +%s) - start )) s (build and check); log: $out/$log"

if [ ! -f "$log" ]; then
  echo "R CMD check did not write $log" >&2
  exit 1
fi
st=$(grep '^Status:' "$log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -z "$st" ] || echo "$st" | grep -q -E 'ERROR|WARNING'; then
  echo "R CMD check failed: ${st:-no status line}" >&2
  exit 1
fi
echo "R CMD check passed: $st"
