#!/usr/bin/env bash
# Runs every test of the project: the Linux build, the ASan+UBSan and ThreadSanitizer
# builds, the Windows x86-64 build under wine64, a compile-and-link of the Windows i686
# build (this machine cannot run 32-bit programs), and a short bounded fuzz run.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
step() { printf '\n=== %s ===\n' "$*"; }

for p in linux asan tsan win64 win32; do
  step "build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done

step "real style sheets (trimora)"
# Real framework style sheets, fetched pinned through npm, minified and checked for
# equivalence rule by rule.
scripts/realcss-check.sh build/linux/tools/trimora/trimora
step "random style sheets (trimora, ${RANDOMCSS_SECONDS:-30}s)"
# Random sheets in every setting, each output compared with its source through lightningcss
# (installed by the step above); prints the seed of a failing round.
node tests/realcss/random.js build/realcss build/linux/tools/trimora/trimora "${RANDOMCSS_SECONDS:-30}"

step "test linux"
ctest --preset linux -j "$jobs"
# Checks with real programs (spreadsheets, a JVM, a PHP interpreter, symbol lists):
# each scripts/check-*.sh takes the linux build and exits non-zero on a failure.
for c in scripts/check-*.sh; do
  [ -f "$c" ] || continue
  step "$(basename "$c" .sh)"
  bash "$c"
done

step "test asan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"
step "test tsan"
# Debian 12's kernel maps memory where older TSan runtimes refuse to start; fixing the
# mmap randomisation for the run is the documented remedy.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs"

step "test win64 (wine64)"
export WINEPREFIX=$PWD/build/win64/wineprefix
# scripts/wine-run.sh (the build's test emulator) creates the prefix and starts wine's
# services detached; one wineserver serves the whole run. Make the prefix once here, so
# that parallel tests do not race to create it.
/usr/lib/wine/wineserver64 -p 600 2>/dev/null || true
WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 || true
status=0
ctest --preset win64 -j "$jobs" || status=$?
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
[ $status -eq 0 ] || exit $status

if ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  step "fuzz (${FUZZ_SECONDS}s per target)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for f in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=tests/fuzz/corpus/${name#fuzz_}
    dict=tests/fuzz/${name#fuzz_}.dict
    work=build/fuzz/corpus-$name
    mkdir -p "$work"
    "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      $( [ -f "$dict" ] && echo "-dict=$dict" ) \
      -artifact_prefix=build/fuzz/ "$work" $( [ -d "$corpus" ] && echo "$corpus" )
  done
fi
step "all tests passed"
