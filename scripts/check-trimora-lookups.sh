#!/usr/bin/env bash
# Trimora's file look-ups, seen from the system calls (strace): a reference the run refuses
# (a web address, an absolute path or one climbing out of the tree) must never be named by
# any call, not even a status look-up, on Linux and on the Windows x86-64 build under
# wine64; and a run over thousands of references to deep missing folders must spend at most
# a few calls on each (Linux). Skips when strace cannot trace here. Run from anywhere;
# LINUX and WIN64 name other build folders.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
linux=${LINUX:-build/linux}
win64=${WIN64:-build/win64}
prog=$root/$linux/tools/trimora/trimora
exe=$root/$win64/tools/trimora/trimora.exe
say() { echo "check-trimora-lookups: $*"; }
fail() { say "FAILED: $*" >&2; exit 1; }

if ! command -v strace >/dev/null || ! strace -f -o /dev/null true 2>/dev/null; then
  say "skipped: strace is missing or may not trace here"
  exit 0
fi
[ -x "$prog" ] || fail "$prog is missing (build the linux preset first)"

tmp=$(mktemp -d "$root/build/trimora-lookups.XXXXXX")
unc=
started_server=0
passed=0
# The traces stay for a look when a check failed.
cleanup() {
  if [ "$passed" = 1 ]; then rm -rf "$tmp"; else say "traces kept in $tmp" >&2; fi
  # The network-name folder goes too when nothing else is in it.
  [ -z "$unc" ] || { rm -rf "$unc"; rmdir "$(dirname "$unc")" 2>/dev/null || true; }
  [ "$started_server" = 0 ] || /usr/lib/wine/wineserver64 -k 2>/dev/null || true
}
trap cleanup EXIT

# Every call that takes a file name, threads and children followed; names never cut short.
# The time limit keeps a wine service started inside the trace from holding it open.
trace() {
  local out=$1; shift
  timeout 300 strace -f -qq -s 65536 -e trace=%file -o "$out" -- "$@" >"$out.stdout" 2>&1
}

# (a) Refused references. The sheet sits four folders down, so that the climbing reference
# lands on a file that is there: a look-up would find something to embed or copy. Each
# refused form is written once as an image and once as a font, and again inside a comment.
tree=$tmp/a/t
work=$tree/b/c/d/w
mkdir -p "$work/img" "$tree/climbmarker"
printf 'PNG' >"$work/img/ok.png"
printf 'WOFF' >"$work/img/ok.woff2"
printf 'PNG' >"$tree/climbmarker/x.png"
printf 'WOFF' >"$tree/climbmarker/a.woff2"
cat >"$work/site.css" <<'EOF'
@font-face{font-family:a;src:url(//fonts.example.invalid/s/a.woff2) format("woff2")}
@font-face{font-family:b;src:url(/absmarker/a.woff2),url("../../../../climbmarker/a.woff2")}
.p{background:url(//fonts.example.invalid/s/p.png)}
.a{background:url('/absmarker/y.png')}
.c{background:url(../../../../climbmarker/x.png)}
/* url(//fonts.example.invalid/s/a.woff2) url(/absmarker/y.png) url(../../../../climbmarker/x.png) */
.k{background:url(img/ok.png)}
@font-face{font-family:k;src:url(img/ok.woff2)}
EOF
# Settings, "|" between lines: in place, copied to another folder, and with images copied
# and fonts embedded instead.
settings=(
  "title=|files=site.css"
  "title=|files=site.css|dest=out/"
  "title=|files=site.css|dest=out/|images=0|fonts=1"
)

# Runs one program (the command after the label) in every setting and checks its traces.
refused_check() {
  local label=$1; shift
  local s n=0 t
  for s in "${settings[@]}"; do
    n=$((n + 1))
    rm -rf "$work/out" "$work/site.min.css"
    tr '|' '\n' <<<"$s" >"$work/trimora.ini"
    t=$tmp/refused-$label-$n.trace
    (cd "$work" && trace "$t" "$@") || { cat "$t.stdout"; fail "$label [$s]: the run failed"; }
    # Without the in-tree reference in the trace, the absence of the others proves nothing.
    grep -q 'img/ok\.png' "$t" || fail "$label [$s]: no traced call names img/ok.png (trace in $t)"
    if grep -E 'fonts\.example\.invalid|absmarker|climbmarker' "$t" >"$t.hits"; then
      cat "$t.hits" >&2
      fail "$label [$s]: a traced call names a refused reference"
    fi
    say "$label [$s]: img/ok.png looked up, no call names a refused reference"
  done
}

say "refused references are never looked up"
refused_check linux "$prog"

if [ ! -f "$exe" ]; then
  say "win64: skipped, $exe is missing"
elif [ ! -x /usr/lib/wine/wine64 ]; then
  say "win64: skipped, wine64 is missing (scripts/setup.sh installs it)"
else
  export WINEPREFIX=$root/$win64/wineprefix WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The server and wine's services start outside the trace (strace would wait for them);
  # a server already running for this prefix is left as it is.
  rc=0
  /usr/lib/wine/wineserver64 -p 600 2>/dev/null || rc=$?
  [ $rc = 0 ] && started_server=1
  if [ -d "$WINEPREFIX/drive_c" ]; then
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
  else
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  # \\fonts.example.invalid\s\a.woff2 would find a file: the network name maps into the prefix.
  unc=$WINEPREFIX/dosdevices/unc/fonts.example.invalid
  mkdir -p "$unc/s"
  printf 'WOFF' >"$unc/s/a.woff2"
  printf 'PNG' >"$unc/s/p.png"
  # Wine's ntdll turns a Windows name into a Unix path and looks it up in the program's own
  # process (the server is not asked), so the program's trace holds every look-up, under
  # the Unix path (.../dosdevices/z:/...img/ok.png).
  refused_check win64 /usr/lib/wine/wine64 "$exe"
fi

# (b) Missing references, Linux only: each into a 60-level folder that is not there, with a
# marker (mq00001...) of its own. A missing file must be looked up to be known missing, and
# must not cost a call per folder on its way.
count=5000
deep=$(printf 'l/%.0s' $(seq 60))
say "$count references into distinct 60-level missing folders cost at most 5 calls each"
for kind in "png|title=|files=site.css" "woff2|title=|files=site.css|dest=out/"; do
  ext=${kind%%|*}
  m=$tmp/missing-$ext
  mkdir -p "$m"
  tr '|' '\n' <<<"${kind#*|}" >"$m/trimora.ini"
  awk -v n=$count -v d="$deep" -v e="$ext" \
    'BEGIN { for (i = 1; i <= n; ++i) printf ".r%d{background:url(mq%05d/%sx.%s)}\n", i, i, d, e }' >"$m/site.css"
  t=$tmp/missing-$ext.trace
  (cd "$m" && trace "$t" "$prog") || { tail -5 "$t.stdout"; fail "$ext: the run failed"; }
  calls=$(grep -c 'mq[0-9]\{5\}' "$t" || true)
  per=$(awk -v c="$calls" -v n=$count 'BEGIN { printf "%.2f", c / n }')
  say "$ext$([ "$ext" = woff2 ] && echo ', copied to out/' || echo ', embedded'):" \
    "$calls calls name a missing reference, $per per reference"
  [ "$calls" -ge "$count" ] || fail "$ext: fewer calls than references (trace in $t)"
  [ "$calls" -le $((5 * count)) ] || fail "$ext: more than 5 calls per missing reference (trace in $t)"
done
passed=1
say "passed"
