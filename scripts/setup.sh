#!/usr/bin/env bash
# Installs what a fresh machine lacks for building and testing every deliverable:
# the mingw-w64 cross compilers, wine64 for the Windows x86-64 tests, clang's
# fuzzer run-time and the locales the tests switch to. Safe to run again.
set -eu
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
ls /usr/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
dpkg -s locales >/dev/null 2>&1 || need+=(locales)
# The XML benchmark's reference (the benchmark alone uses it).
dpkg -s libpugixml-dev >/dev/null 2>&1 || need+=(libpugixml-dev)
# SQLite's C library: the in-memory reference of the row, formula, upload and answer
# benchmarks.
dpkg -s libsqlite3-dev >/dev/null 2>&1 || need+=(libsqlite3-dev)
# Real spreadsheet programs that open the export in the test command.
command -v soffice >/dev/null || need+=(libreoffice-calc-nogui)
command -v ssconvert >/dev/null || need+=(gnumeric)
# A real PHP interpreter that loads the library as an extension.
command -v php8.2 >/dev/null || need+=(php8.2-cli)
# The JDK that compiles and runs the Java binding's check (a fresh machine has one).
command -v javac >/dev/null || need+=(openjdk-17-jdk-headless)
# The system-call tracer that checks which files Trimora looks up.
command -v strace >/dev/null || need+=(strace)
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
# Locales that the tests switch the process to, to prove the library ignores them, and
# that the collation tables are built from.
want="de_DE.UTF-8 en_US.UTF-8 cs_CZ.UTF-8"
missing=""
for l in $want; do
  locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')" || missing="$missing $l"
done
if [ -n "$missing" ]; then
  for l in $missing; do
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen >/dev/null
fi
