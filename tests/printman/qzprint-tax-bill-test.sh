#!/usr/bin/env bash
# A 3,000-item bill of 13 columns on A4 landscape through the print command:
# codes and sizes of goods ("DN150", "M20x1.5", "Φ12@200",
# "YJV-0.6/1kV-4x185+1x95"), places of one to four parts joined by "$" or a
# line feed, units "m2"/"m3" in a narrow column, quantities and amounts of 4
# decimals up to 20 digits, tax rates with "%", remarks with descenders. The
# PDF is read with PyMuPDF and the embedded fonts' outlines, the workbook with
# openpyxl (check_tax_bill.py says what is held).
# A fourth argument keeps the outputs there for a look.
. "$(dirname "$0")/bill-test-start.sh"
# The page settings live beside the program: a copy of it prints landscape.
mkdir -p "$tmp/bin"
cp "$QZPRINT" "$tmp/bin/qzprint"
printf '[PRINTER1]\r\nORI=L\r\n' >"$tmp/bin/qzprint_PD.ini"
for kind in pdf xlsx; do
  "$tmp/bin/qzprint" $kind --libdir "$tmp/lib" --type 1 "$tmp/bill.$kind" >"$tmp/$kind.out" 2>"$tmp/$kind.err" \
    || fail "qzprint $kind: $(cat "$tmp/$kind.out" "$tmp/$kind.err")"
  cat "$tmp/$kind.out" "$tmp/$kind.err"
  # Every text whole: nothing shortened, the table within the paper.
  if grep -q '处文字过长\|比可打印宽度' "$tmp/$kind.err"; then fail "qzprint $kind: $(cat "$tmp/$kind.err")"; fi
done
cmp -s "$tmp/pdf.out" "$tmp/xlsx.out" || fail "the PDF and the workbook count different pages"
/usr/bin/python3 "$CHECK" "$tmp/bill.pdf" "$tmp/bill.xlsx" 3000
