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
. "$(dirname "$0")/../scripts/temp-home.sh"
. "$(dirname "$0")/../scripts/as-other.sh"
mkdir -p "$tmp/lib"
iconv -f UTF-8 -t GBK "$DATA/PRINT.MAS" -o "$tmp/lib/PRINT.MAS"
for kind in pdf xlsx; do
  "$QZPRINT" $kind --libdir "$tmp/lib" --type 1 "$tmp/bill.$kind" >"$tmp/$kind.out" 2>"$tmp/$kind.err" \
    || fail "qzprint $kind: $(cat "$tmp/$kind.out" "$tmp/$kind.err")"
  cat "$tmp/$kind.out" "$tmp/$kind.err"
  grep -qv '^qzprint: ' "$tmp/$kind.err" && fail "qzprint $kind: not its own words on standard error: $(grep -v '^qzprint: ' "$tmp/$kind.err")"
  [ "$(grep -c '比可打印宽度' "$tmp/$kind.err")" = 1 ] || fail "qzprint $kind: the width said $(grep -c '比可打印宽度' "$tmp/$kind.err") times"
  grep -q '表格宽 633.6 pt.*合价（部分）、调整（整列）' "$tmp/$kind.err" || fail "qzprint $kind: the cut columns not named"
done
# The second title is cut once a page, said in one line with the cut cells,
# by the PDF and the workbook alike.
for kind in pdf xlsx; do
  [ "$(grep -c '处文字过长' "$tmp/$kind.err")" = 1 ] || fail "qzprint $kind: the cut title not said once"
done
[ "$(grep '处文字过长' "$tmp/pdf.err")" = "$(grep '处文字过长' "$tmp/xlsx.err")" ] ||
  fail "the PDF and the workbook say their cuts differently: $(grep -h '处文字过长' "$tmp/pdf.err" "$tmp/xlsx.err")"

# An earlier output made read-only is kept, by root (whom the system would let
# write it) and by its owner: exit 1, said in Chinese, the file untouched.
keep_read_only() { # kind file [user [program]]
  local kind=$1 file=$2 as=() rc=0 prog=${4:-$QZPRINT}
  local home=$tmp/home-${3:-}
  [ -n "${3:-}" ] && as=(setpriv --reuid="$(id -u "$3")" --regid="$(id -g "$3")" --clear-groups
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
    KORVANE_REGISTRY_DIR="$home/registry")
  cp -p "$file" "$tmp/before"
  chmod 0444 "$file"
  "${as[@]}" "$prog" $kind --libdir "$tmp/lib" --type 1 "$file" >"$tmp/ro.out" 2>"$tmp/ro.err" || rc=$?
  [ $rc = 1 ] || fail "qzprint $kind over a read-only file${3:+ as $3}: exit $rc"
  grep -qF "qzprint: 无法写入 $file：文件只读，未覆盖" "$tmp/ro.err" ||
    fail "qzprint $kind over a read-only file${3:+ as $3}: $(cat "$tmp/ro.out" "$tmp/ro.err")"
  cmp -s "$tmp/before" "$file" || fail "qzprint $kind${3:+ as $3} wrote over a read-only file"
  [ "$(stat -c %a "$file")" = 444 ] || fail "qzprint $kind${3:+ as $3}: the read-only file's mode is now $(stat -c %a "$file")"
  [ -z "$(find "$(dirname "$file")" -name '.*~*')" ] || fail "qzprint $kind${3:+ as $3} left a temporary file"
}
for kind in pdf xlsx; do
  keep_read_only $kind "$tmp/bill.$kind"
  # As the file's owner, when the test may act as another user (as root:
  # nobody, running a copy of the program when the clone is closed to it).
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$tmp"
    chmod -R a+rX "$tmp/lib"
    if ! other_ready "$tmp"; then
      other_skip "qzprint $kind over a read-only file as nobody" "$other_why"
    elif ! prog=$(other_program "$QZPRINT" "$tmp/bin"); then
      other_skip "qzprint $kind over a read-only file as nobody" "nobody cannot run $QZPRINT nor a copy of it"
    else
      mkdir -p "$tmp/other" "$tmp/home-nobody/run"
      cp "$tmp/bill.$kind" "$tmp/other/"
      chmod 700 "$tmp/home-nobody/run"
      chown -R nobody "$tmp/other" "$tmp/home-nobody"
      keep_read_only $kind "$tmp/other/bill.$kind" nobody "$prog"
    fi
  fi
done
/usr/bin/python3 "$CHECK" "$tmp/bill.pdf" "$tmp"
