#!/usr/bin/env bash
# Checks the library's boundary: the exported symbols of liborvano.so (build/linux) and
# of the Windows DLLs (build/win64, build/win32, when built) are exactly the functions
# that include/orvano.h declares, nothing more and nothing less, besides the binding
# entry points that no C host calls (main, the Java natives Java_Orvano_Server_*, the
# PHP get_module). Also compiles the header as C99 and as C++ with every warning an error.
# Run from the repository root; LINUX, WIN64, WIN32 name other build directories.
set -eu
cd "$(dirname "$0")/.."
linux=${LINUX:-build/linux}
win64=${WIN64:-build/win64}
win32=${WIN32:-build/win32}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# The declared names: each "ORVANO_API <type> <Name>(".
grep -v '^#' include/orvano.h | grep -oE 'ORVANO_API[^;(]*[A-Za-z_][A-Za-z_0-9]*\(' |
  sed -E 's/.*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)\($/\1/' | sort -u >"$tmp/header"
[ -s "$tmp/header" ] || { echo "check-exports: no declaration found in include/orvano.h"; exit 1; }
echo "check-exports: $(wc -l <"$tmp/header") functions declared in include/orvano.h"

binding() { grep -vE '^(main|get_module|Java_Orvano_Server_[A-Za-z_0-9]+)$' || true; }

compare() { # what list-file
  binding <"$2" | sort -u >"$2.c"
  if ! diff -u "$tmp/header" "$2.c" >"$tmp/diff"; then
    echo "check-exports: $1 differs from the header (- declared only, + exported only):"
    grep -E '^[-+][A-Za-z_]' "$tmp/diff" || true
    status=1
  else
    echo "check-exports: $1 exports the $(wc -l <"$2.c") declared functions$(grep -c -E '^(main|get_module|Java_)' "$2" | sed 's/^0$//;s/^\(.\+\)$/ and \1 binding entry points/')"
  fi
}

so=$linux/liborvano.so
if [ -f "$so" ]; then
  nm -D --defined-only "$so" | awk '$2 ~ /^[TtWiV]$/ {print $3}' | sed 's/@.*//' >"$tmp/linux"
  # Data symbols would be exported state: none is allowed.
  nm -D --defined-only "$so" | awk '$2 ~ /^[BDGRSbdgrs]$/ {print $3}' >"$tmp/linux-data"
  if [ -s "$tmp/linux-data" ]; then
    echo "check-exports: $so exports data symbols:"; cat "$tmp/linux-data"; status=1
  fi
  compare "$so" "$tmp/linux"
else
  echo "check-exports: $so missing (build the linux preset first)"; status=1
fi

dll_exports() { # objdump dll
  "$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[\s*[0-9]*\]\s*//p'
}
for pair in "x86_64-w64-mingw32-objdump $win64/orvano.dll" "i686-w64-mingw32-objdump $win32/orvano.dll"; do
  set -- $pair
  if [ -f "$2" ]; then
    if command -v "$1" >/dev/null; then
      dll_exports "$1" "$2" >"$tmp/dll"
      # Undecorated names only: no leading underscore, no @n of another calling convention.
      if grep -E '@[0-9]+$|^_' "$tmp/dll" | binding | grep -q .; then
        echo "check-exports: $2 has decorated names:"; grep -E '@[0-9]+$|^_' "$tmp/dll"; status=1
      fi
      compare "$2" "$tmp/dll"
    else
      echo "check-exports: $1 missing, $2 not checked"
    fi
  fi
done

# The header in a C99 host and a C++ host, every warning an error.
printf '#include "orvano.h"\nint orvano_header_check(void);\nint orvano_header_check(void) { return 0; }\n' >"$tmp/h.c"
if gcc -std=c99 -pedantic -Wall -Wextra -Werror -Iinclude -fsyntax-only "$tmp/h.c"; then
  echo "check-exports: the header compiles as C99 (-Wall -Wextra -Werror -pedantic)"
else
  echo "check-exports: the header does not compile as C99 without warnings"; status=1
fi
cp "$tmp/h.c" "$tmp/h.cpp"
if g++ -std=c++17 -pedantic -Wall -Wextra -Werror -Iinclude -fsyntax-only "$tmp/h.cpp"; then
  echo "check-exports: the header compiles as C++17 (-Wall -Wextra -Werror -pedantic)"
else
  echo "check-exports: the header does not compile as C++17 without warnings"; status=1
fi
exit $status
