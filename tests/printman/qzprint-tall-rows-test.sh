#!/usr/bin/env bash
# A bill on A4 with a row of 90 and a row of 200 "$"/line-feed parts, each
# taller than a page, through the print command; the same bill with one text
# each in those rows instead, without a break (3,003 and 704 characters, the
# first taller than a page; its last row one of 1,200 without a blank); and
# the bill without them. The PDF is read with
# PyMuPDF, the workbooks with openpyxl and their sheet XML, the workbook of
# the long texts as LibreOffice prints it too (check_tall_rows.py says what
# is held).
# A fourth argument keeps the outputs there for a look.
. "$(dirname "$0")/bill-test-start.sh"
for type in 1 2 3; do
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
soffice -env:UserInstallation=file://$tmp/profile --headless --convert-to pdf --outdir "$tmp/sheet" "$tmp/bill3.xlsx" \
  >"$tmp/soffice.out" 2>&1 || fail "soffice: $(cat "$tmp/soffice.out")"
/usr/bin/python3 "$CHECK" --texts "$tmp/bill3.pdf" "$tmp/bill3.xlsx" "$tmp/bill2.xlsx" "$tmp/sheet/bill3.pdf"
