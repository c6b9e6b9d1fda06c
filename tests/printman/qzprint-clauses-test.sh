#!/usr/bin/env bash
# Clauses with full-width punctuation, brackets, codes and numbers in columns
# three and six ideographs wide through the print command: wrapped whole,
# nothing cut, read back with pdftotext -bbox (check_clauses.py says what is held).
# A fourth argument keeps the outputs there for a look.
. "$(dirname "$0")/bill-test-start.sh"
"$QZPRINT" pdf --libdir "$tmp/lib" --type 1 "$tmp/clauses.pdf" >"$tmp/out" 2>"$tmp/err" \
  || fail "qzprint pdf: $(cat "$tmp/out" "$tmp/err")"
# Nothing shortened, nothing said.
[ ! -s "$tmp/err" ] || fail "qzprint pdf: $(cat "$tmp/err")"
/usr/bin/python3 "$CHECK" "$tmp/clauses.pdf"
# Amounts in columns of 7.2 and 9.6 pt: a unit too wide for them is cut (and
# said), a point never left alone.
"$QZPRINT" pdf --libdir "$tmp/lib" --type 2 "$tmp/points.pdf" >"$tmp/out" 2>"$tmp/err" \
  || fail "qzprint pdf --type 2: $(cat "$tmp/out" "$tmp/err")"
/usr/bin/python3 "$CHECK" --points "$tmp/points.pdf"
