#!/usr/bin/env bash
# Checks Trimora on real style sheets: bootstrap, bulma, the free icon font sheet and normalize.css,
# pinned with the csso and lightningcss oracles in tests/realcss/package.json and its lock file.
#
#   scripts/realcss-check.sh build/linux/tools/trimora/trimora
#
# Installs the packages with npm ci into build/realcss/ (node_modules is never committed; set
# REALCSS_FRESH=1 to reinstall even when the lock file has not changed), minifies the sheets with
# the given program in the scratch directory build/realcss/run/ (tests/realcss/trimora.ini: images
# and fonts copied, not embedded), then runs tests/realcss/check.js: every output must be equivalent
# to its source once both are normalised by csso, parse in lightningcss, and find its copied fonts.
# The sheets are minified with each of the three line-end modes; further runs with the tool's
# default settings and with eol=crlf must give the same sheets as the first. A sheet that begins with
# @charset must begin with it after minifying too (the title comment follows it). Needs Node.js 20 or later
# with npm. Exits non-zero on any mismatch.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fail() { printf 'realcss: FAIL: %s\n' "$*"; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 <path of the built Linux trimora program>" >&2; exit 2; }
[ -f "$1" ] && [ -x "$1" ] || fail "no program at '$1' (build the linux preset first)"
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

command -v node >/dev/null && command -v npm >/dev/null || fail "Node.js and npm are needed"
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || fail "Node.js 20 or later is needed, found $(node --version)"

spec=$root/tests/realcss
work=$root/build/realcss
modules=$work/node_modules
mkdir -p "$work"

# npm ci only when the pinned set or the Node.js line changed since the last good install.
stamp=$(cat "$spec/package.json" "$spec/package-lock.json" | sha256sum | cut -d' ' -f1)-node$node_major
if [ "${REALCSS_FRESH:-0}" != 1 ] && [ -f "$work/installed" ] && [ "$(cat "$work/installed")" = "$stamp" ] &&
   [ -d "$modules" ]; then
  echo "realcss: packages already installed in $work"
else
  echo "realcss: npm ci in $work"
  rm -f "$work/installed"
  cp "$spec/package.json" "$spec/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --include=optional --no-audit --no-fund --loglevel=error) ||
    fail "npm ci failed"
  echo "$stamp" >"$work/installed"
fi

# The scratch run: sources, the fonts of the icon sheet one level up from it, and the settings.
run=$work/run
rm -rf "$run"
mkdir -p "$run/css" "$run/one"
fa=$modules/@fortawesome/fontawesome-free
cp "$modules/bootstrap/dist/css/bootstrap.css" "$modules/bulma/css/bulma.css" "$fa/css/all.css" \
   "$modules/normalize.css/normalize.css" "$run/css/"
cp "$modules/bootstrap/dist/css/bootstrap.min.css" "$run/one/bootstrap.css"
cp "$modules/bulma/css/bulma.min.css" "$run/one/bulma.css"
cp "$fa/css/all.min.css" "$run/one/all.css"
cp -r "$fa/webfonts" "$run/webfonts"
cp "$spec/trimora.ini" "$run/trimora.ini"
entries=$(sed -n '/^\[files\]/,$p' "$spec/trimora.ini" | grep -E '^[a-z]+/[a-z.]+\.css$')
count=$(printf '%s\n' "$entries" | wc -l)

# Runs the program in the scratch directory with the given settings file; checks its log: one info
# line per entry, and no warning but the ones for data URIs, which the tool takes for file names
# that it cannot open (the reference stays as written).
minify() {
  cp "$1" "$run/trimora.ini"
  local status=0
  (cd "$run" && "$program" >"$run/log.txt" 2>"$run/stderr.txt") || status=$?
  [ $status -eq 0 ] || fail "trimora exited with $status"
  [ ! -s "$run/stderr.txt" ] || fail "trimora wrote to standard error: $(head -c 500 "$run/stderr.txt")"
  local infos warns
  infos=$(grep -c '^\[info\] .* -> ' "$run/log.txt" || true)
  [ "$infos" -eq "$count" ] || fail "trimora minified $infos of $count sheets: $(grep -v "data:" "$run/log.txt")"
  warns=$(grep '^\[warn\]' "$run/log.txt" | grep -v "^\[warn\] Failed to open 'data:" || true)
  [ -z "$warns" ] || fail "unexpected warnings from trimora: $warns"
}

echo "realcss: minifying with $program"
minify "$spec/trimora.ini"
# The same sheets with the line ends kept (enters 0) and with no line end at all (enters 1).
for enters in 0 1; do
  sed -e "s|^dest=min/|dest=enters$enters/|" -e "/^fonts=/a enters=$enters" "$spec/trimora.ini" \
    >"$work/enters$enters.ini"
  minify "$work/enters$enters.ini"
done
pairs=()
for dest in min enters0 enters1; do
  for entry in $entries; do
    pairs+=("$entry" "$dest/${entry%.css}.min.css")
  done
done
status=0
(cd "$run" && node "$spec/check.js" "$work" "${pairs[@]}") || status=$?
[ $status -eq 0 ] || fail "the minified sheets are not equivalent to their sources (see above)"

# The defaults (images embedded, fonts copied, default title) must give the same sheets: these
# sheets name no image file, only data URIs and fonts.
sed -e 's|^dest=min/|dest=defaults/|' -e '/^title=/d' -e '/^images=/d' -e '/^fonts=/d' "$spec/trimora.ini" \
  >"$work/defaults.ini"
minify "$work/defaults.ini"
for entry in $entries; do
  out=${entry%.css}.min.css
  cmp -s <(tail -n +2 "$run/min/$out") <(tail -n +2 "$run/defaults/$out") ||
    fail "the run with default settings gives another $out"
done
for font in "$run"/min/webfonts/*; do
  cmp -s "$font" "$run/defaults/webfonts/$(basename "$font")" ||
    fail "the run with default settings did not copy $(basename "$font")"
done

# With eol=crlf every line end is CR LF, never CR CR LF: the same sheets as the first run, each LF
# a CR LF.
sed -e 's|^dest=min/|dest=crlf/|' -e '/^fonts=/a eol=crlf' "$spec/trimora.ini" >"$work/crlf.ini"
minify "$work/crlf.ini"
for entry in $entries; do
  out=${entry%.css}.min.css
  cmp -s <(sed 's/$/\r/' "$run/min/$out") "$run/crlf/$out" ||
    fail "the run with eol=crlf gives other line ends or other sheets in $out"
done

echo "realcss: PASS: $count real style sheets minified with line ends by rule, kept and removed; every output equivalent to its source and valid"
