#!/usr/bin/env bash
# Run:  bench/trimora-listing.sh build/linux/tools/trimora/trimora [runs]
#       BASE=<another trimora program> bench/trimora-listing.sh ... (adds that build's lines)
#
# What listing a sheet's references before the run costs when none of them is there: a 13 MB
# sheet of 300,000 rules, one a line, each referring to a distinct missing image, against a
# sheet of the same size and line count whose lines all refer to one missing image. Whole
# process each, stdout dropped (the run warns once per missing reference), one warm-up run,
# then the given number of runs per sheet (default 3). Prints the median wall times, the
# peak resident memory (largest of the runs) and the exit codes of one run of each under a
# 100 MB address-space limit (ulimit -v):
#   distinct missing references, 300000  ours <t> ms  one reference repeated <t> ms  ratio <r>
#   peak memory, distinct missing references  ours <kB> kB  one reference repeated <kB> kB  ratio <r>
#   address space 100 MB  distinct: exit <code>  repeated: exit <code>
# A ratio near 1 means a distinct missing reference costs no more than a repeated one. The
# sheets are written into build/trimora-listing-bench/. Not a test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: $0 <path of the built Linux trimora program> [runs]" >&2; exit 2; }
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
program=$(abs "$1")
runs=${2:-3}
base=${BASE:-}
[ -z "$base" ] || { [ -x "$base" ] || { echo "BASE=$base is no program" >&2; exit 2; }; base=$(abs "$base"); }

lines=300000
work=$root/build/trimora-listing-bench
rm -rf "$work"
mkdir -p "$work/distinct" "$work/repeated"
# Fixed-width numbers: every line of both sheets has the same length.
awk -v n=$lines 'BEGIN { for (i = 1; i <= n; ++i) printf ".r%06d{background:url(i/%09d/y.png)}\n", i, i }' \
  >"$work/distinct/site.css"
awk -v n=$lines 'BEGIN { for (i = 1; i <= n; ++i) printf ".r%06d{background:url(i/%09d/y.png)}\n", i, 1 }' \
  >"$work/repeated/site.css"
for d in distinct repeated; do printf 'title=\nfiles=site.css\n' >"$work/$d/trimora.ini"; done
[ "$(wc -c <"$work/distinct/site.css")" = "$(wc -c <"$work/repeated/site.css")" ] ||
  { echo "the sheets differ in size" >&2; exit 1; }

# Runs a program once, its peak resident memory in kB written to $work/peak.
if [ -x /usr/bin/time ]; then
  peak_run() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1; }
else
  peak_run() {
    python3 -c 'import resource, subprocess, sys
rc = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
open(sys.argv[1], "w").write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(rc)' "$work/peak" "$@"
  }
fi

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Sets wall (median ms) and peak (largest kB) for a program run in a folder.
measure() {
  local prog=$1 dir=$2 walls=() peaks=() start end i
  cd "$dir"
  peak_run "$prog" || { echo "$prog failed in $dir" >&2; exit 1; }
  for ((i = 0; i < runs; ++i)); do
    start=$EPOCHREALTIME
    peak_run "$prog" || { echo "$prog failed in $dir" >&2; exit 1; }
    end=$EPOCHREALTIME
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
    peaks+=("$(cat "$work/peak")")
  done
  cd "$root"
  wall=$(printf '%s\n' "${walls[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
}

limited() { (cd "$1" && ulimit -v 100000 && exec "$2" >/dev/null 2>&1) && echo 0 || echo $?; }

report() {
  local name=$1 prog=$2 dw dp rw rp
  measure "$prog" "$work/distinct"; dw=$wall; dp=$peak
  measure "$prog" "$work/repeated"; rw=$wall; rp=$peak
  echo "distinct missing references, $lines  $name $dw ms  one reference repeated $rw ms  ratio $(ratio "$dw" "$rw")"
  echo "peak memory, distinct missing references  $name $dp kB  one reference repeated $rp kB  ratio $(ratio "$dp" "$rp")"
  echo "address space 100 MB  distinct: exit $(limited "$work/distinct" "$prog")  repeated: exit $(limited "$work/repeated" "$prog")"
}

echo "Trimora listing missing references: $program, $runs runs per sheet, median wall time."
report ours "$program"
if [ -n "$base" ]; then
  echo "base: $base"
  report base "$base"
fi
