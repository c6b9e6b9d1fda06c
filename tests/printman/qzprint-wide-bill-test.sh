#!/usr/bin/env bash
# A bill 634 pt wide on A4 portrait through the print command: it prints as
# it is and says once by how much it is wider than the printable width and
# which columns are cut; its quantity totals each on one line; its second
# title of 200 characters cut at two lines with the one warning; nothing on
# standard error but the program's own words (a workbook run shows a
# progress window, which the platform without windows remarks on).
set -euo pipefail
QZPRINT=$1
DATA=$2
CHECK=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache KORVANE_REGISTRY_DIR=$tmp/registry
mkdir -p "$HOME" "$tmp/lib"
export QT_QPA_PLATFORM=offscreen
iconv -f UTF-8 -t GBK "$DATA/PRINT.MAS" -o "$tmp/lib/PRINT.MAS"
for kind in pdf xlsx; do
  "$QZPRINT" $kind --libdir "$tmp/lib" --type 1 "$tmp/bill.$kind" >"$tmp/$kind.out" 2>"$tmp/$kind.err" \
    || fail "qzprint $kind: $(cat "$tmp/$kind.out" "$tmp/$kind.err")"
  cat "$tmp/$kind.out" "$tmp/$kind.err"
  grep -qv '^qzprint: ' "$tmp/$kind.err" && fail "qzprint $kind: not its own words on standard error: $(grep -v '^qzprint: ' "$tmp/$kind.err")"
  [ "$(grep -c '比可打印宽度' "$tmp/$kind.err")" = 1 ] || fail "qzprint $kind: the width said $(grep -c '比可打印宽度' "$tmp/$kind.err") times"
  grep -q '表格宽 633.6 pt.*合价（部分）、调整（整列）' "$tmp/$kind.err" || fail "qzprint $kind: the cut columns not named"
done
# The second title is cut once a page, said in one line with the cut cells.
[ "$(grep -c '处文字过长' "$tmp/pdf.err")" = 1 ] || fail "the cut title not said once"
/usr/bin/python3 "$CHECK" "$tmp/bill.pdf" "$tmp"
