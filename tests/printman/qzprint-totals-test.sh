#!/usr/bin/env bash
# Bills whose amounts are written as cost programs write them (thousands
# groups, negatives in parentheses, a sign, "-0.00", units) through the print
# command, totalled: every total the exact sum of its items as printed, in
# the column's shape; an item that is no amount named on stderr and its
# totals printed as not known; one table of every form an amount comes in,
# its workbook summed by LibreOffice (check_totals.py says what is held).
# A fourth argument keeps the outputs there for a look.
. "$(dirname "$0")/bill-test-start.sh"
for type in 1 2 3 4 5; do
  for kind in pdf xlsx; do
    "$QZPRINT" $kind --libdir "$tmp/lib" --type $type "$tmp/t$type.$kind" >"$tmp/t$type$kind.out" 2>"$tmp/t$type$kind.err" \
      || fail "qzprint $kind --type $type: $(cat "$tmp/t$type$kind.out" "$tmp/t$type$kind.err")"
  done
done
/usr/bin/python3 "$CHECK" "$tmp"
