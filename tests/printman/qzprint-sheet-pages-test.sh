#!/usr/bin/env bash
# Bills of several shapes (column counts, papers, orientations, page scales,
# title lengths) through the print command, into a PDF file and a workbook;
# LibreOffice prints each workbook, on the PDF's pages with the same first
# and last item on each, nothing past the paper's edge.
set -euo pipefail
QZPRINT=$1
BILLS=$2
CHECK=$3
ITEMS=${4:-120}
. "$(dirname "$0")/../scripts/temp-home.sh"
mkdir -p "$tmp/bin" "$tmp/lib" "$tmp/sheet"
# Page settings are read beside the program: a copy of it reads the test's.
cp "$QZPRINT" "$tmp/bin/qzprint"
mapfile -t shapes < <(/usr/bin/python3 "$BILLS" "$tmp/lib" "$tmp/bin/qzprint_PD.ini" "$ITEMS")
[ "${#shapes[@]}" -ge 4 ] || fail "the bills: ${shapes[*]}"
books=()
for shape in "${shapes[@]}"; do
  n=${shape%% *}
  for kind in pdf xlsx; do
    "$tmp/bin/qzprint" $kind --libdir "$tmp/lib" --type "$n" "$tmp/bill-$n.$kind" >"$tmp/$n.$kind.out" 2>"$tmp/$n.$kind.err" ||
      fail "$shape: qzprint $kind: $(cat "$tmp/$n.$kind.out" "$tmp/$n.$kind.err")"
  done
  cmp -s "$tmp/$n.pdf.out" "$tmp/$n.xlsx.out" ||
    fail "$shape: the PDF and the workbook count different pages: $(cat "$tmp/$n.pdf.out" "$tmp/$n.xlsx.out")"
  books+=("$tmp/bill-$n.xlsx")
done
# One office start prints them all.
soffice -env:UserInstallation=file://$tmp/profile --headless --convert-to pdf --outdir "$tmp/sheet" "${books[@]}" \
  >"$tmp/soffice.out" 2>&1 || fail "soffice: $(cat "$tmp/soffice.out")"
/usr/bin/python3 "$CHECK" "$tmp" "${shapes[@]}"
