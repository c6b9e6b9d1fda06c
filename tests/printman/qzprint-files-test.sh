#!/usr/bin/env bash
# Every file argument of the print command that cannot be used, and every
# output path that cannot be written: qzprint names the file or folder and
# the true reason in Chinese, exits 1 and writes nothing.
#   qzprint-files-test.sh QZPRINT SAMPLE_PRINT_DIR
# Rows that need a permission the test's user lacks run as nobody when the
# test runs as root (root ignores permission bits).
set -u
QZPRINT=$(readlink -f "$1")
SAMPLES=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-qzprint-files-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail=0

# A library, a document and a grid print table that do work, readable by anyone.
lib=$work/lib
mkdir -p "$lib"
cp "$SAMPLES/PRINT.MAS" "$SAMPLES/project.FGC" "$SAMPLES/materials.PTB" "$lib/"
f=$work/files
mkdir -p "$f/folder.PTB" "$f/folder.FGC" "$f/folder.pdf" "$f/folder.xlsx" "$f/nolib" "$f/locked-lib" "$f/ro-dir"
cp "$SAMPLES/materials.PTB" "$f/locked.PTB"
cp "$SAMPLES/project.FGC" "$f/locked.FGC"
printf 'x\n' >"$f/plain.txt"
chmod 000 "$f/locked.PTB" "$f/locked.FGC" "$f/locked-lib"
chmod 555 "$f/ro-dir"
chmod -R a+rX "$lib"
chmod a+rx "$f"

. "$(dirname "$0")/../scripts/as-other.sh"
# As root, the rows as nobody run a copy of the program nobody can reach.
other_qzprint=
if [ "$(id -u)" -eq 0 ] && other_ready "$work"; then
  other_qzprint=$(other_program "$QZPRINT" "$work/bin") || other_why="nobody cannot run $QZPRINT nor a copy of it"
fi

n=0
# check LABEL NAMED REASON AS_OTHER OUT -- ARGS...: runs qzprint in a folder of
# its own (as nobody when AS_OTHER is 1 and the test runs as root); NAMED must
# be in what it says, with REASON; OUT must not appear.
check() {
  local label=$1 named=$2 reason=$3 other=$4 out=$5
  shift 6
  n=$((n + 1))
  local run=$work/run$n runner=() prog=$QZPRINT
  mkdir -p -m 700 "$run/home"
  if [ "$other" = 1 ] && [ "$(id -u)" -eq 0 ]; then
    if [ -z "$other_qzprint" ]; then
      other_skip "$label" "$other_why"
      return
    fi
    chown -R 65534:65534 "$run"
    runner=("${as_other[@]}")
    prog=$other_qzprint
  fi
  (cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$run/home" QT_QPA_PLATFORM=offscreen \
    KORVANE_REGISTRY_DIR="$run/home/registry" XDG_RUNTIME_DIR="$run/home" \
    timeout 120 "${runner[@]}" "$prog" "$@" >"$run/out" 2>"$run/err")
  local rc=$?
  local said
  said=$(cat "$run/err" "$run/out")
  if [ $rc -ne 1 ]; then
    echo "FAIL $label: exit $rc: $said"; fail=1
  elif [[ "$said" != *"$named"* ]]; then
    echo "FAIL $label: \"$named\" is not named: $said"; fail=1
  elif [[ "$said" != *"$reason"* ]]; then
    echo "FAIL $label: not \"$reason\": $said"; fail=1
  elif grep -qiE 'no such file|not found|cannot|permission denied|is a directory|not a directory|read-only' <<<"$said"; then
    echo "FAIL $label: in English: $said"; fail=1
  elif [ -n "$out" ] && [ -f "$out" ]; then
    echo "FAIL $label: $out was written"; fail=1
  else
    echo "ok   $label: $said"
  fi
}

ptb() { echo pdf "$1" --doc "$lib/project.FGC" --libdir "$lib" "$work/ptb.pdf"; }
doc() { echo pdf --libdir "$lib" --doc "$1" --table 清单 --type 3 "$work/doc.pdf"; }

# The grid print table file.
check ".PTB missing" "$f/nosuch.PTB" "文件不存在" 0 "" -- $(ptb "$f/nosuch.PTB")
check ".PTB a folder" "$f/folder.PTB" "这是文件夹，不是文件" 0 "" -- $(ptb "$f/folder.PTB")
check ".PTB under a plain file" "$f/plain.txt/x.PTB" "路径中有一段不是文件夹" 0 "" -- $(ptb "$f/plain.txt/x.PTB")
check ".PTB unreadable" "$f/locked.PTB" "没有读取权限" 1 "" -- $(ptb "$f/locked.PTB")
# The document.
check "--doc missing" "$f/nosuch.FGC" "文件不存在" 0 "" -- $(doc "$f/nosuch.FGC")
check "--doc a folder" "$f/folder.FGC" "这是文件夹，不是文件" 0 "" -- $(doc "$f/folder.FGC")
check "--doc unreadable" "$f/locked.FGC" "没有读取权限" 1 "" -- $(doc "$f/locked.FGC")
check "--doc of a .PTB unreadable" "$f/locked.FGC" "没有读取权限" 1 "" -- \
  pdf "$lib/materials.PTB" --doc "$f/locked.FGC" --libdir "$lib" "$work/ptbdoc.pdf"
# The library folder.
check "--libdir missing" "$f/missing.MAS" "文件夹不存在" 0 "" -- pdf --libdir "$f/missing.MAS" --type 1 "$work/a.pdf"
check "--libdir a plain file" "$f/plain.txt" "这是文件，不是文件夹" 0 "" -- pdf --libdir "$f/plain.txt" --type 1 "$work/a.pdf"
check "--libdir unreadable" "$f/locked-lib" "没有读取权限" 1 "" -- pdf --libdir "$f/locked-lib" --type 1 "$work/a.pdf"
check "--libdir without PRINT" "$f/nolib" "中没有打印宏库 PRINT" 0 "" -- pdf --libdir "$f/nolib" --type 1 "$work/a.pdf"
check "--report --libdir missing" "$f/missing" "文件夹不存在" 0 "" -- pdf --report --libdir "$f/missing" --type 1 "$work/a.pdf"
# The output, a PDF file and a workbook alike.
if [ "$(id -u)" -eq 0 ]; then
  proc_why="文件夹“/proc”中不能新建文件"
else
  proc_why="没有在文件夹“/proc”中写入的权限"
fi
if awk '$2 == "/sys" { split($4, o, ","); exit o[1] == "ro" ? 0 : 1 }' /proc/mounts; then
  sys_why="文件夹“/sys”所在的文件系统只读"
else
  sys_why="没有在文件夹“/sys”中写入的权限"
fi
for kind in pdf xlsx; do
  check "$kind in a missing folder" "$f/nodir" "文件夹“$f/nodir”不存在" 0 "$f/nodir/out.$kind" -- \
    $kind --libdir "$lib" --type 1 "$f/nodir/out.$kind"
  check "$kind two folders down a missing one" "$f/nodir" "文件夹“$f/nodir”不存在" 0 "" -- \
    $kind --libdir "$lib" --type 1 "$f/nodir/deeper/out.$kind"
  check "$kind under a plain file" "$f/plain.txt" "“$f/plain.txt”是文件，不是文件夹" 0 "" -- \
    $kind --libdir "$lib" --type 1 "$f/plain.txt/out.$kind"
  check "$kind onto a folder" "$f/folder.$kind" "这是文件夹，不是文件" 0 "" -- \
    $kind --libdir "$lib" --type 1 "$f/folder.$kind"
  check "$kind in a folder without write permission" "$f/ro-dir" "没有在文件夹“$f/ro-dir”中写入的权限" 1 \
    "$f/ro-dir/out.$kind" -- $kind --libdir "$lib" --type 1 "$f/ro-dir/out.$kind"
  # Folders the system's check lets root write in: /proc makes no files (the
  # open says "no such file"), /sys refuses them; either says so as it is.
  check "$kind into /proc" "/proc" "$proc_why" 0 "/proc/x.$kind" -- $kind --libdir "$lib" --type 1 /proc/x.$kind
  check "$kind into /sys" "/sys" "$sys_why" 0 "/sys/x.$kind" -- $kind --libdir "$lib" --type 1 /sys/x.$kind
  check "$kind of a .PTB in a missing folder" "$f/nodir" "不存在" 0 "" -- \
    $kind "$lib/materials.PTB" --doc "$lib/project.FGC" --libdir "$lib" "$f/nodir/m.$kind"
done
# The rows that work: the same arguments print.
ok=$work/ok
mkdir -p "$ok"
if (cd "$ok" && HOME="$ok" QT_QPA_PLATFORM=offscreen KORVANE_REGISTRY_DIR="$ok/registry" XDG_RUNTIME_DIR="$ok" \
  "$QZPRINT" pdf "$lib/materials.PTB" --doc "$lib/project.FGC" --libdir "$lib" "$ok/m.pdf" >"$ok/out" 2>&1) &&
  [ -s "$ok/m.pdf" ]; then
  echo "ok   the good arguments print"
else
  echo "FAIL the good arguments: $(cat "$ok/out")"; fail=1
fi
exit $fail
