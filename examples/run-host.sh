#!/usr/bin/env bash
# Runs the example host (examples/host/host.c, built by the linux preset as
# build/linux/orvano-host) on the sample grid: it creates the grid, answers a sorted and
# filtered body request with server paging, a page request, an upload, the change
# record, the cells of a column, an export and a save, and prints what it does. The
# export and the saved grid go to build/host-example/.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build/linux}
out=build/host-example
mkdir -p "$out"
printf '\n--- example host: %s/orvano-host examples/host %s ---\n' "$build" "$out"
"$build/orvano-host" examples/host "$out"
