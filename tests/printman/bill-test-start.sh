# Sourced first by the bill tests that print a library of the data folder
# (long bill, tax bill, tall rows): their arguments QZPRINT DATA CHECK
# [KEEP], a temporary home ($tmp, temp-home.sh) and the library DATA/PRINT.MAS
# in the ANSI code page macro libraries are read in, in $tmp/lib. With KEEP,
# the PDF files and workbooks the test made in $tmp are copied there at its end.
set -euo pipefail
QZPRINT=$1
DATA=$2
CHECK=$3
KEEP=${4:-}
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/temp-home.sh"
trap 'if [ -n "$KEEP" ]; then mkdir -p "$KEEP" && cp "$tmp"/*.pdf "$tmp"/*.xlsx "$KEEP"/ 2>/dev/null; fi; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
iconv -f UTF-8 -t GBK "$DATA/PRINT.MAS" -o "$tmp/lib/PRINT.MAS"
