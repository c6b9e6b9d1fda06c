#!/usr/bin/env bash
# Every qzprint command line of the print documentation (docs/print.md, linked
# from the README), run as written from a folder that holds the build (the
# preview lines open a modal window and are left out);
# what they write is read back by pdftotext, pdfinfo and openpyxl. Then the
# sample print table's PDF and workbook are compared page by page.
set -euo pipefail
README=$1
BUILD=$2
COMPARE=$3
. "$(dirname "$0")/../scripts/temp-home.sh"
ln -s "$BUILD" "$tmp/build"

mapfile -t lines < <(grep -E '^[[:space:]]*build/bin/qzprint ' "$README" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*#.*$//')
[ "${#lines[@]}" -ge 6 ] || fail "$README shows ${#lines[@]} qzprint lines"
ran=0
for cmd in "${lines[@]}"; do
  case " $cmd " in *" preview "*) echo "left out (a modal window): $cmd"; continue ;; esac
  out=${cmd##* }
  rm -f "$tmp/$out"
  (cd "$tmp" && eval "$cmd") >"$tmp/stdout" 2>"$tmp/stderr" || fail "$cmd: $(cat "$tmp/stderr")"
  grep -qE '^共 [0-9]+ 页$' "$tmp/stdout" || fail "$cmd printed: $(cat "$tmp/stdout")"
  [ -s "$tmp/$out" ] || fail "$cmd wrote no $out"
  case "$out" in
    *.pdf)
      pdfinfo "$tmp/$out" >/dev/null || fail "$cmd: pdfinfo cannot read $out"
      text=$(pdftotext "$tmp/$out" -) ;;
    *.xlsx)
      text=$(/usr/bin/python3 -c 'import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("\n".join(str(c.value) for ws in wb.worksheets for r in ws.iter_rows() for c in r if c.value is not None))' "$tmp/$out") ||
        fail "$cmd: openpyxl cannot read $out" ;;
  esac
  [ -n "$text" ] || fail "$cmd: $out holds no text"
  # Lines over the sample document print its materials list.
  case "$cmd" in *project.FGC*)
    grep -qF "镀锌钢管" <<<"$text" || fail "$cmd: no row of the document's table in $out"
  esac
  cp "$tmp/$out" "$tmp/kept-$ran-$out"
  ran=$((ran + 1))
done
echo "ran $ran README qzprint lines"
[ -s "$tmp/table.pdf" ] && [ -s "$tmp/table.xlsx" ] || fail "the sample table's PDF and workbook are missing"
/usr/bin/python3 "$COMPARE" "$tmp/table.pdf" "$tmp/table.xlsx" || fail "the sample table's PDF and workbook differ"
echo "qzprint README lines: passed"
