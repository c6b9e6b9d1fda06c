#!/usr/bin/env bash
# A bill of quantities of real size through the print command: 2,000 rows
# whose names run to 40-60 characters and item descriptions to 40, amounts up to
# 1e11. The PDF is read back with pdftotext -bbox and pdftoppm, the workbook
# with openpyxl and through LibreOffice's own print to PDF.
. "$(dirname "$0")/bill-test-start.sh"
# A fourth argument: where the checker puts its screenshots (the outputs are not kept).
SHOTS=$KEEP
KEEP=
"$QZPRINT" pdf --libdir "$tmp/lib" --type 1 "$tmp/bill.pdf" >"$tmp/pdf.out" || fail "qzprint pdf: $(cat "$tmp/pdf.out")"
"$QZPRINT" xlsx --libdir "$tmp/lib" --type 1 "$tmp/bill.xlsx" >"$tmp/xlsx.out" || fail "qzprint xlsx: $(cat "$tmp/xlsx.out")"
cat "$tmp/pdf.out" "$tmp/xlsx.out"
cmp -s "$tmp/pdf.out" "$tmp/xlsx.out" || fail "the PDF and the workbook count different pages"
# The workbook printed as a spreadsheet program prints it.
soffice -env:UserInstallation=file://$tmp/profile --headless --convert-to pdf --outdir "$tmp/sheet" "$tmp/bill.xlsx" \
  >"$tmp/soffice.out" 2>&1 || fail "soffice: $(cat "$tmp/soffice.out")"
[ -s "$tmp/sheet/bill.pdf" ] || fail "soffice wrote no PDF: $(cat "$tmp/soffice.out")"
/usr/bin/python3 "$CHECK" "$tmp/bill.pdf" "$tmp/bill.xlsx" "$tmp/sheet/bill.pdf" "$tmp" "$SHOTS"
