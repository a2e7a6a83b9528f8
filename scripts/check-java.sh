#!/usr/bin/env bash
# Checks the Java natives in a real JVM: the JNI table positions the library calls by
# against the JDK's jni.h, then Orvano.Server and tests/java/ServerTest.java compiled with
# the machine's javac and run under java -Xcheck:jni with build/linux's liborvano.so
# (System.load). ServerTest's own checks must pass, its answers to tests/java/Calls.txt
# must equal those of the C exports (tests/java/Reference.c) byte for byte, and the JVM
# must print no -Xcheck:jni warning. A JVM whose thread holds the host's lock must still
# stop when told to (SIGTERM). Run from the repository root; LINUX names another
# build directory.
set -eu
cd "$(dirname "$0")/.."
linux=${LINUX:-build/linux}
so=$PWD/$linux/liborvano.so
[ -f "$so" ] || { echo "check-java: $so missing (build the linux preset first)"; exit 1; }
command -v javac >/dev/null || { echo "check-java: javac missing (JDK 17)"; exit 1; }
jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The positions of tests/java/JniSlots.h (those of the library's fake JNIEnv tests) are
# the JDK's: the program compiles only when each matches.
gcc -std=c11 -Wall -Werror -I"$jdk/include" -I"$jdk/include/linux" -Itests/java tests/java/JniSlots.c \
  -o "$tmp/slots"
echo "check-java: JNI table positions match $jdk/include/jni.h"

# The C exports' answers to the calls.
gcc -std=c99 -Wall -Werror -Iinclude tests/java/Reference.c -o "$tmp/reference" -L"$(dirname "$so")" -lorvano \
  -Wl,-rpath,"$(dirname "$so")"
mkdir -p "$tmp/c" "$tmp/java"

javac -Xlint:all -Werror -encoding UTF-8 -d "$tmp/classes" java/Orvano/Server.java tests/java/ServerTest.java
# A JVM runs in its user's locale (LC_ALL of a German user gives "1,5" for printf's
# 1.5): the answers must still be the C exports' answers in the C locale.
LC_ALL=C "$tmp/reference" tests/java/Calls.txt "$tmp/c.out" "$tmp/c"
jvm_locale=C.UTF-8
locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && jvm_locale=de_DE.UTF-8
status=0
LC_ALL=$jvm_locale LANG=$jvm_locale java -Xcheck:jni -cp "$tmp/classes" ServerTest "$so" tests/java/Calls.txt "$tmp/java.out" "$tmp/java" \
  >"$tmp/log" 2>&1 || status=$?
cat "$tmp/log"
if [ $status -ne 0 ]; then
  echo "check-java: ServerTest failed ($status)"; exit 1
fi
if grep -qiE 'warning|FATAL ERROR|JNI' "$tmp/log"; then
  echo "check-java: the JVM reported a JNI problem (above)"; exit 1
fi
if ! cmp -s "$tmp/c.out" "$tmp/java.out"; then
  echo "check-java: the Java answers differ from the C exports' (- C, + Java):"
  diff -u "$tmp/c.out" "$tmp/java.out" | head -40
  exit 1
fi
echo "check-java: $(grep -c ': ' "$tmp/c.out") answers of Orvano.Server (JVM in $jvm_locale) equal the C exports' (C locale)"

# A JVM that holds the host's lock (and one with a thread waiting for it) stops on
# SIGTERM: unloading the library waits for no hold. The bound only detects a hang.
for mode in --hold-read --hold-waiting; do
  java -Xcheck:jni -cp "$tmp/classes" ServerTest "$so" $mode >"$tmp/hold" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q holding "$tmp/hold" && break; sleep 0.1; done
  grep -q holding "$tmp/hold" || { kill -9 $pid; cat "$tmp/hold"; echo "check-java: $mode did not start"; exit 1; }
  kill -TERM $pid
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    kill -9 $pid
    echo "check-java: the JVM ($mode) did not stop on SIGTERM within 60 s"; exit 1
  fi
  wait $pid || true
done
echo "check-java: a JVM holding the host's lock stops on SIGTERM"
