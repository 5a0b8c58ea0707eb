#!/bin/sh
# Builds vorlan with AddressSanitizer and UndefinedBehaviorSanitizer into a
# separate library, runs the test suite and the random-call pass
# (tools/random-calls.R) against that build, and fails on any sanitizer
# report. Run from the package root:
#
#   tools/sanitize.sh [library-dir]      (default: /tmp/vorlan-sanitize/lib)
#
# Undefined behaviour aborts at once (-fno-sanitize-recover=undefined). R
# itself is not instrumented, so the ASan runtime is preloaded; leak
# detection is off (R keeps its heap until exit) and an allocation beyond
# 4 GB returns NULL, as malloc would on a smaller machine, instead of
# aborting (ASan's own allocator would grant a huge request lazily, and
# filling it would wake the out-of-memory killer).
set -eu

[ -f DESCRIPTION ] && [ -d src ] || { echo "run from the package root" >&2; exit 2; }

work=${TMPDIR:-/tmp}/vorlan-sanitize
lib=${1:-$work/lib}
mkdir -p "$work" "$lib"
log=$work/log
: > "$log"

san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
makevars=$work/Makevars
cat > "$makevars" <<EOF
CXXFLAGS = -g -O1 $san
CXX11FLAGS = -g -O1 $san
CXX14FLAGS = -g -O1 $san
CXX17FLAGS = -g -O1 $san
LDFLAGS = $san
EOF

libasan=$(gcc -print-file-name=libasan.so)
[ -f "$libasan" ] || { echo "libasan not found" >&2; exit 2; }

# The same variables serve the package build and the test-time builds of
# src/ (tests/testthat/helper-internal.R compiles it through R CMD SHLIB).
export R_MAKEVARS_USER="$makevars"
export MAKEFLAGS="-j${JOBS:-8}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=4096:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "building into $lib"
R CMD INSTALL --preclean --clean --no-test-load -l "$lib" . >> "$log" 2>&1 ||
  { tail -30 "$log"; echo "build failed (log: $log)"; exit 1; }

status=0
run() {
  echo "running $*"
  LD_PRELOAD="$libasan" R_LIBS="$lib" "$@" >> "$log" 2>&1 || status=1
}
run Rscript tools/run-tests.R
run Rscript tools/random-calls.R

# (a request over the cap is refused with a warning of its own: no report)
if grep -n -E "runtime error:|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer" "$log" |
     grep -v "WARNING: AddressSanitizer failed to allocate"; then
  echo "sanitizer reports found (log: $log)"
  exit 1
fi
grep -E "passed, [0-9]+ failed|random calls" "$log" || true
if [ $status -ne 0 ]; then
  echo "a run failed (log: $log)"
  exit 1
fi
echo "no sanitizer reports"
