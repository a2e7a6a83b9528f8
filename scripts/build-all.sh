#!/usr/bin/env bash
# Sets up a fresh machine, builds every deliverable on every build, and runs the
# examples: the example host serving a sample grid, and Trimora on a sample style sheet.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for p in linux win64 win32; do
  printf '\n=== build %s ===\n' "$p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
printf '\n=== examples ===\n'
for ex in examples/run-*.sh; do
  [ -f "$ex" ] && bash "$ex"
done
echo "build-all: done"
