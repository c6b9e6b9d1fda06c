#!/usr/bin/env bash
# The print command writing a PDF file and a workbook onto a full disk (a
# small tmpfs of the test's own, filled to a few sizes of room left): one
# message in Chinese naming the output and the full disk, exit 1, the
# earlier file of that name kept as it was, no file of the run left behind,
# and nothing else on standard error (no library's English, no warning, no
# temporary file's name).
#   qzprint-full-disk-test.sh QZPRINT PRINT_BILLS_PY
set -u
QZPRINT=$(readlink -f "$1")
BILLS=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skip: mounting a tmpfs needs root; this run is not root"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-qzprint-full-XXXXXX")
disk=$work/disk
mkdir -p "$disk" "$work/lib" "$work/bin" "$work/home"
if ! mount -t tmpfs -o size=4m,mode=755 tmpfs "$disk" 2>"$work/mount.err"; then
  echo "skip: no tmpfs could be mounted here: $(cat "$work/mount.err")"
  rm -rf "$work"
  exit 0
fi
trap 'umount -l "$disk"; rm -rf "$work"' EXIT
# Page settings are read beside the program: a copy of it reads the test's.
cp "$QZPRINT" "$work/bin/qzprint"
/usr/bin/python3 "$BILLS" "$work/lib" "$work/bin/qzprint_PD.ini" 300 >/dev/null || { echo "FAIL the bills"; exit 1; }
run() {
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" QT_QPA_PLATFORM=offscreen \
    KORVANE_REGISTRY_DIR="$work/home/registry" XDG_RUNTIME_DIR="$work/home" \
    timeout 300 "$work/bin/qzprint" "$@")
}
# How big each output is with room enough: the disk is then filled to leave less.
for kind in pdf xlsx; do
  run $kind --libdir "$work/lib" --type 4 "$work/whole.$kind" >/dev/null 2>"$work/whole.err" ||
    { echo "FAIL the bill prints with room: $(cat "$work/whole.err")"; exit 1; }
done
echo "with room: PDF $(stat -c %s "$work/whole.pdf") bytes, workbook $(stat -c %s "$work/whole.xlsx") bytes"
fail=0
for kind in pdf xlsx; do
  size=$(stat -c %s "$work/whole.$kind")
  # Room for nothing, for some pages (the PDF: its end lost), and for all but the last part.
  for left in 0 12288 $((size / 3)) $((size - 4096)); do
    find "$disk" -mindepth 1 -delete
    out=$disk/bill.$kind
    printf 'earlier %s\n' "$kind" >"$out"
    avail=$(($(stat -f -c '%a * %S' "$disk")))
    fallocate -l $((avail - left)) "$disk/filler" || { echo "FAIL filling the disk"; exit 1; }
    run $kind --libdir "$work/lib" --type 4 "$out" >"$work/out" 2>"$work/err"
    rc=$?
    err=$(cat "$work/err")
    label="$kind with $left bytes left"
    left_over=$(cd "$disk" && ls -A | grep -vx -e filler -e "bill.$kind" | tr '\n' ' ')
    if [ $rc -ne 1 ]; then
      echo "FAIL $label: exit $rc: $err"; fail=1
    elif [ "$(wc -l <"$work/err")" -ne 1 ]; then
      echo "FAIL $label: not one message: $err"; fail=1
    elif [[ "$err" != *"$out"*"磁盘空间不足"* ]]; then
      echo "FAIL $label: the output and the full disk are not named: $err"; fail=1
    # The output's own name is left out: its folder is a random one ("zip" can come up).
    elif grep -qiE 'warning|error|space|damaged|startxref|zip|printer|\.bill\.|~[0-9]|换页' <<<"${err//"$out"/}"; then
      echo "FAIL $label: not the program's own words: $err"; fail=1
    elif [ "$(cat "$out")" != "earlier $kind" ]; then
      echo "FAIL $label: the earlier file was not kept"; fail=1
    elif [ -n "$left_over" ]; then
      echo "FAIL $label: left behind: $left_over"; fail=1
    else
      echo "ok   $label: $err"
    fi
  done
done
exit $fail
