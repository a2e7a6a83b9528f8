#!/usr/bin/env bash
# The spreadsheet export opened by two real spreadsheet programs: the fixture grids of
# tests/data/export are exported by the linux build's engine_ExportFilesTest, converted
# in one call of LibreOffice (to CSV, every text quoted, so numbers show as numbers)
# and one of gnumeric (into one workbook of its own file format, which records each
# cell's value type),
# and the same program compares what both read with the fixtures' expectations.
# Run from anywhere; takes build/linux unless BUILD names another build folder.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build/linux}
prog=$build/tests/engine_ExportFilesTest
for tool in soffice ssconvert; do
  command -v "$tool" >/dev/null || { echo "check-export: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$prog" ] || { echo "check-export: $prog is missing (build the linux preset first)" >&2; exit 1; }

# The programs read numbers and dates by the locale: the fixtures are written for C.
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/orvano-export.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/out" "$work/home"

ORVANO_EXPORT_OUT=$work/files "$prog" --gtest_filter=ExportFiles.WriteForThePrograms >"$work/write.log" ||
  { cat "$work/write.log"; exit 1; }

# A profile and home of our own, so that runs never share LibreOffice's lock or settings.
# Field options: comma, double quote, UTF-8 (76), first line 1, standard cells, system
# language, every text quoted, special numbers detected, contents as shown.
HOME=$work/home timeout 120 soffice --headless --norestore --nolockcheck \
  "-env:UserInstallation=file://$work/profile" \
  --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true' \
  --outdir "$work/out" "$work"/files/*.xls >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; echo "check-export: LibreOffice failed" >&2; exit 1; }

# gnumeric merges every file into one workbook, a sheet per file in the order given.
for f in "$work"/files/*.xls; do basename "$f" .xls; done >"$work/out/sheets.txt"
HOME=$work/home timeout 60 ssconvert --merge-to="$work/out/all.gnumeric" "$work"/files/*.xls \
  >"$work/ssconvert.log" 2>&1 || { cat "$work/ssconvert.log"; echo "check-export: gnumeric failed" >&2; exit 1; }
# The workbook may be written compressed; the comparison reads plain XML.
if gzip -t "$work/out/all.gnumeric" 2>/dev/null; then
  gzip -dc "$work/out/all.gnumeric" >"$work/out/all.gnm.xml"
else
  cp "$work/out/all.gnumeric" "$work/out/all.gnm.xml"
fi

ORVANO_EXPORT_CHECK=$work/out "$prog" --gtest_filter=ExportFiles.ProgramsReadTheTables
echo "check-export: LibreOffice and gnumeric read every fixture as expected"
