#!/usr/bin/env bash
# Trimora on the sample style sheet: reads examples/trimora.ini, writes
# build/trimora-example/site.min.css and copies the sample font beside it.
set -eu
cd "$(dirname "$0")"
../build/linux/tools/trimora/trimora
