#!/usr/bin/env bash
# Checks the PHP extension in a real interpreter (Debian's php8.2-cli) with build/linux's
# liborvano.so loaded by -d extension= after another shared extension, as Debian's own
# configuration does:
#  - the module loads without a single warning, under the defaults and with -n;
#  - tests/php/Replay.php's answers to tests/php/Calls.txt equal those of the C exports
#    (tests/php/Reference.c) byte for byte;
#  - tests/php/Checks.php passes (argument rules, result types, texts, ids, strings
#    through 2,000 rounds of copying, release and the cycle collector), and again under
#    valgrind with the interpreter's own allocator off when valgrind is present;
#  - loaded with no other extension the module is refused with a message, not a crash;
#  - a script that ends holding the host's lock still ends the interpreter, and under a
#    persistent server (php -S) the end of its request gives the lock back;
#  - get_module's search finds the interpreter and a donor in a host of our own.
# (The PHP 5 and PHP 7 layouts are tests/api/PhpLayoutTest.cpp's.)
# Run from the repository root; LINUX and ASAN name other build directories.
set -eu
cd "$(dirname "$0")/.."
linux=${LINUX:-build/linux}
asan=${ASAN:-build/asan}
so=$PWD/$linux/liborvano.so
[ -f "$so" ] || { echo "check-php: $so missing (build the linux preset first)"; exit 1; }
php=$(command -v php8.2 || command -v php || true)
[ -n "$php" ] || { echo "check-php: php8.2-cli missing"; exit 1; }
tmp=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill -KILL "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "check-php: $*"; exit 1; }
# The first shared extension of the interpreter's own directory, loaded before ours.
first=ctype

# Loading: no warning on stderr, under Debian's configuration and hermetically.
for opts in "" "-n -d extension=$first"; do
  out=$("$php" $opts -d extension="$so" -r 'echo extension_loaded("Orvano Module") ? "loaded" : "missing";' \
    2>"$tmp/err") || fail "php $opts exited with $?"
  [ "$out" = loaded ] || fail "php $opts: the module did not load ($out)"
  [ ! -s "$tmp/err" ] || { cat "$tmp/err"; fail "php $opts: the module loaded with warnings (above)"; }
  # Reports go to stdout or stderr depending on the ini: both must be clean.
  "$php" $opts -d extension="$so" -d display_startup_errors=1 -r '' >"$tmp/out" 2>&1 || true
  [ ! -s "$tmp/out" ] || { cat "$tmp/out"; fail "php $opts: start-up printed (above)"; }
done
echo "check-php: the module loads without warning"

# Without another extension there is no interpreter identification to take: refused
# with the interpreter's message, and the script still runs.
status=0
"$php" -n -d extension="$so" -r 'echo function_exists("OVGetBody") ? "functions" : "none";' >"$tmp/out" 2>&1 ||
  status=$?
[ $status -eq 0 ] || { cat "$tmp/out"; fail "php -n with the module alone exited with $status"; }
[ "$(tail -c 4 "$tmp/out")" = none ] || { cat "$tmp/out"; fail "the module alone offered its functions"; }
grep -q 'Orvano Module: Unable to initialize module' "$tmp/out" ||
  { cat "$tmp/out"; fail "the module alone was not refused with the interpreter's message"; }
echo "check-php: loaded alone, the module is refused with a message"

# The PHP functions answer as the C exports do.
gcc -std=c99 -Wall -Werror -Iinclude tests/php/Reference.c -o "$tmp/reference" -L"$(dirname "$so")" -lorvano \
  -Wl,-rpath,"$(dirname "$so")"
mkdir -p "$tmp/c" "$tmp/php"
"$tmp/reference" tests/php/Calls.txt "$tmp/c.out" "$tmp/c"
"$php" -n -d extension=$first -d extension="$so" tests/php/Replay.php tests/php/Calls.txt "$tmp/php.out" "$tmp/php" ||
  fail "Replay.php failed"
# The scratch directory's name appears in no answer; normalise it anyway.
sed -i "s#$tmp/c/#DIR/#g" "$tmp/c.out"
sed -i "s#$tmp/php/#DIR/#g" "$tmp/php.out"
if ! cmp -s "$tmp/c.out" "$tmp/php.out"; then
  echo "check-php: the PHP answers differ from the C exports' (- C, + PHP):"
  diff -u "$tmp/c.out" "$tmp/php.out" | head -40
  exit 1
fi
echo "check-php: $(wc -l <"$tmp/c.out") answers of the PHP functions equal the C exports'"

# A script that ends holding the host's lock (normally, or on an uncaught error) lets
# the interpreter end: unloading the module waits for no hold. The bound only detects
# a hang.
for script in 'OVEnterRead(); throw new Exception("boom");' 'OVEnterWrite(); throw new Exception("boom");' \
  'OVEnterRead(); OVEnterRead(); echo "end";' 'OVEnterWrite(); echo "end";'; do
  status=0
  timeout -s KILL 60 "$php" -n -d extension=$first -d extension="$so" -r "$script" >"$tmp/out" 2>&1 || status=$?
  case $status in
    0 | 255) ;;
    137) fail "php -r '$script' hung at its end (killed after 60 s)" ;;
    *) cat "$tmp/out"; fail "php -r '$script' exited with $status" ;;
  esac
  grep -q -e boom -e end "$tmp/out" || { cat "$tmp/out"; fail "php -r '$script' did not run"; }
done
echo "check-php: scripts that end holding the host's lock end the interpreter"

# A persistent server (php -S on the loopback; php-fpm keeps its workers the same way):
# a request that ends holding the host's lock (a fatal error, exit(), an uncaught
# exception) gives it back at its end, so that the next request that takes the lock is
# answered. The bound on each request only detects a hang.
www=$tmp/www
mkdir -p "$www"
printf '<?php OVEnterRead(); undefined_fn();\n' >"$www/fatal-read.php"
printf '<?php OVEnterWrite(); exit(0);\n' >"$www/exit-write.php"
printf '<?php OVEnterRead(); OVEnterRead(); throw new Exception("boom");\n' >"$www/throw-reads.php"
printf '<?php OVEnterWrite(); OVEnterRead(); echo "held";\n' >"$www/end-write.php"
printf '<?php OVEnterRead(); OVLeaveRead(); OVEnterWrite(); OVLeaveWrite(); echo "free";\n' >"$www/take.php"
port=$("$php" -n -r '$s = stream_socket_server("tcp://127.0.0.1:0"); echo explode(":", stream_socket_get_name($s, false))[1];')
env -u PHP_CLI_SERVER_WORKERS "$php" -n -d extension=$first -d extension="$so" -S "127.0.0.1:$port" -t "$www" \
  >"$tmp/server.log" 2>&1 &
server=$!
get() { # the page's text; nothing when there is no answer within 60 s
  "$php" -n -r '$c = stream_context_create(["http" => ["timeout" => 60, "ignore_errors" => true]]);
    echo @file_get_contents($argv[1], false, $c);' "http://127.0.0.1:$port/$1" 2>/dev/null || true
}
for _ in $(seq 100); do [ "$(get take.php)" = free ] && break; sleep 0.1; done
[ "$(get take.php)" = free ] || { cat "$tmp/server.log"; fail "php -S did not answer"; }
for holder in fatal-read exit-write throw-reads end-write fatal-read; do
  get $holder.php >/dev/null
  [ "$(get take.php)" = free ] ||
    { cat "$tmp/server.log"; fail "php -S: the request after $holder.php was not answered (the lock was kept)"; }
done
kill -KILL "$server"
wait "$server" 2>/dev/null || true
server=
echo "check-php: requests that end holding the host's lock give it back (php -S)"

"$php" -n -d extension=$first -d extension="$so" tests/php/Checks.php "$so" 2000 || fail "Checks.php failed"
"$php" -d extension="$so" tests/php/Checks.php "$so" 200 >/dev/null || fail "Checks.php failed under Debian's configuration"
if command -v valgrind >/dev/null; then
  USE_ZEND_ALLOC=0 valgrind -q --error-exitcode=9 --leak-check=no \
    "$php" -n -d extension=$first -d extension="$so" tests/php/Checks.php "$so" 2000 >"$tmp/vg" 2>&1 || {
    cat "$tmp/vg"; fail "Checks.php under valgrind failed"; }
  echo "check-php: Checks.php clean under valgrind (USE_ZEND_ALLOC=0)"
else
  echo "check-php: valgrind missing, run without it"
fi

# get_module's search in a host of our own (tests/php/ModuleHost.c exports the
# interpreter's functions), with other extensions (tests/php/Donor.c) of known API
# numbers, by the linux build and, when built, the asan one:
#  - a donor of a known name is taken before any other extension;
#  - with this library first in the global scope, the main program (whose get_module
#    lookup reaches this library's own) is still the interpreter, and the first other
#    extension in load order gives the API number; a name with more text behind it
#    ("php_mysqli.so.1") is no known name;
#  - the name and table go where the API number puts them;
#  - without any other extension the entry has no API number (the interpreter refuses it).
mkdir -p "$tmp/ext"
for pair in 20151012:php_mysqli.so 20040411:other.so 20050921:php_mysqli.so.1; do
  gcc -std=c99 -Wall -Werror -shared -fPIC -DAPI="${pair%%:*}" tests/php/Donor.c -o "$tmp/ext/${pair#*:}"
done
hosts() { # library host
  local x=$tmp/ext
  "$2" 20151012 32 "$1:global" "$x/other.so:global" "$x/php_mysqli.so" &&
    "$2" 20040411 16 "$1:global" "$x/other.so" "$x/php_mysqli.so.1" &&
    "$2" 20050921 24 "$1:global" "$x/php_mysqli.so.1" &&
    "$2" 4294967295 32 "$1:global"
}
gcc -std=c99 -Wall -Werror -rdynamic tests/php/ModuleHost.c -o "$tmp/host" -ldl
hosts "$so" "$tmp/host" || fail "the module host failed with $linux"
if [ -f "$asan/liborvano.so" ]; then
  gcc -std=c99 -Wall -Werror -rdynamic -fsanitize=address,undefined tests/php/ModuleHost.c -o "$tmp/host-asan" -ldl
  ASAN_OPTIONS=detect_leaks=0 hosts "$PWD/$asan/liborvano.so" "$tmp/host-asan" || fail "the module host failed with $asan"
fi
echo "check-php: all checks passed"
