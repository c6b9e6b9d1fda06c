#!/usr/bin/env bash
# A bill on A4 with a row of 90 and a row of 200 "$"/line-feed parts, each
# taller than a page, through the print command; and the same bill without
# them. The PDF is read with PyMuPDF, the workbooks with openpyxl and their
# sheet XML (check_tall_rows.py says what is held).
set -euo pipefail
QZPRINT=$1
DATA=$2
CHECK=$3
KEEP=${4:-}
. "$(dirname "$0")/../scripts/temp-home.sh"
# A fourth argument keeps the outputs there for a look.
trap 'if [ -n "$KEEP" ]; then mkdir -p "$KEEP" && cp "$tmp"/*.pdf "$tmp"/*.xlsx "$KEEP"/; fi; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
iconv -f UTF-8 -t GBK "$DATA/PRINT.MAS" -o "$tmp/lib/PRINT.MAS"
for type in 1 2; do
  for kind in pdf xlsx; do
    "$QZPRINT" $kind --libdir "$tmp/lib" --type $type "$tmp/bill$type.$kind" >"$tmp/$type$kind.out" 2>"$tmp/$type$kind.err" \
      || fail "qzprint $kind --type $type: $(cat "$tmp/$type$kind.out" "$tmp/$type$kind.err")"
    cat "$tmp/$type$kind.out" "$tmp/$type$kind.err"
    # Every part placed: nothing shortened, nothing said.
    [ ! -s "$tmp/$type$kind.err" ] || fail "qzprint $kind --type $type: $(cat "$tmp/$type$kind.err")"
  done
  cmp -s "$tmp/${type}pdf.out" "$tmp/${type}xlsx.out" || fail "type $type: the PDF and the workbook count different pages"
done
/usr/bin/python3 "$CHECK" "$tmp/bill1.pdf" "$tmp/bill1.xlsx" "$tmp/bill2.xlsx"
