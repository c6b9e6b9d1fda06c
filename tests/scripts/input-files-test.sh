#!/usr/bin/env bash
# A file argument that is missing, a folder or unreadable: every program that
# reads one says in Chinese which file and why, and fails.
#   input-files-test.sh BINDIR
# Each row of the table below is a program and its arguments, FILE standing
# for the file under test; a program not built is left out.
set -u
bin=$(cd "$1" && pwd)
fail=0
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test-input-files-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

table=(
  "qzmacro run FILE"
  "qzmacc FILE -o out.mac"
  "qzmacc --dump FILE"
  "tmdl info FILE"
  "cad-derive FILE derived"
  "sample_project --show FILE"
  "regsvr /s FILE"
  "korvane-cloud --data data meta put template/x.xsl FILE"
  "shxgen out.shx FILE"
  "shxgen out.shx SOURCE --hershey FILE"
  "cadread-dxf12 FILE"
)

# The files under test. An unreadable file is unreadable to root too only
# through another user: as root the programs run as nobody.
files=$work/files
mkdir -p "$files/folder.MAS"
printf 'PRINT 1\n' >"$files/locked.MAS"
chmod 000 "$files/locked.MAS"
# a font source that reads, for the option after it
cp "$(dirname "$0")/../../graphics/Source/render/shxgen/fonts/txt.shxsrc" "$files/source.shxsrc"
chmod 755 "$files"
chmod 644 "$files/source.shxsrc"
. "$(dirname "$0")/as-other.sh"
# As root, the rows as nobody run copies of the programs that nobody can reach.
other_on=
if [ "$(id -u)" -eq 0 ] && other_ready "$work"; then
  other_on=1
fi
cases=(
  "missing|$files/nosuch.MAS|不存在"
  "under a file|$files/locked.MAS/x.MAS|不存在"
  "folder|$files/folder.MAS|文件夹"
  "unreadable|$files/locked.MAS|没有读取权限"
)

n=0
# check LABEL FILE REASON AS_OTHER ENV... -- PROGRAM ARGS...: runs the program in a folder of
# its own (as nobody when AS_OTHER is 1 and the test runs as root) and judges what it said.
check() {
  local label=$1 file=$2 reason=$3 other=$4
  shift 4
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  n=$((n + 1))
  local run=$work/run$n runner=() prog
  mkdir -p -m 700 "$run/home"
  if [ "$other" = 1 ] && [ "$(id -u)" -eq 0 ]; then
    if [ -z "$other_on" ]; then
      other_skip "$label" "$other_why"
      return
    fi
    if ! prog=$(other_program "$1" "$work/bin"); then
      other_skip "$label" "nobody cannot run $1 nor a copy of it"
      return
    fi
    chown -R 65534:65534 "$run"
    runner=("${as_other[@]}")
    set -- "$prog" "${@:2}"
  fi
  (cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$run/home" QT_QPA_PLATFORM=offscreen \
    KORVANE_REGISTRY_DIR="$run/home/registry" KORVANE_MACHINE_REGISTRY_DIR="$run/home/machine" \
    XDG_RUNTIME_DIR="$run/home" "${envs[@]}" timeout 60 "${runner[@]}" "$@" >"$run/out" 2>"$run/err")
  local rc=$?
  local said
  said=$(cat "$run/err" "$run/out")
  if [ $rc -eq 0 ] || [ $rc -ge 124 ]; then
    echo "FAIL $label: exit $rc: $said"; fail=1
  elif [[ "$said" != *"$file"* ]]; then
    echo "FAIL $label: the file is not named: $said"; fail=1
  elif [[ "$said" != *"$reason"* ]]; then
    echo "FAIL $label: not \"$reason\": $said"; fail=1
  elif grep -qiE 'no such file|not found|cannot|permission denied|is a directory|not supported' <<<"$said"; then
    echo "FAIL $label: in English: $said"; fail=1
  else
    echo "ok   $label: exit $rc: $(head -n 1 <<<"$said")"
  fi
}

for row in "${table[@]}"; do
  read -r -a words <<<"$row"
  prog=$bin/${words[0]}
  [ -x "$prog" ] || { echo "skip ${words[0]}: not built"; continue; }
  for c in "${cases[@]}"; do
    IFS='|' read -r what file reason <<<"$c"
    args=()
    for w in "${words[@]:1}"; do
      w=${w//SOURCE/$files/source.shxsrc}
      args+=("${w//FILE/$file}")
    done
    other=0
    [ "$what" = unreadable ] && other=1
    check "$row ($what)" "$file" "$reason" "$other" -- "$prog" "${args[@]}"
  done
done

# regedit reads the hive files of its registry folder: one that is a folder or
# unreadable is said with its reason (a hive not made yet is an empty registry);
# one whose folder cannot be made is said when writing.
if [ -x "$bin/regedit" ]; then
  hive=HKEY_CURRENT_USER.reg
  mkdir -p "$work/reg-folder/$hive" "$work/reg-locked"
  printf '' >"$work/reg-locked/$hive"
  chmod 000 "$work/reg-locked/$hive"
  chmod 755 "$work/reg-locked" "$work/reg-folder"
  check "regedit list (hive a folder)" "$work/reg-folder/$hive" 文件夹 0 \
    KORVANE_REGISTRY_DIR="$work/reg-folder" -- "$bin/regedit" list 'HKEY_CURRENT_USER\Software'
  check "regedit get (hive unreadable)" "$work/reg-locked/$hive" 没有读取权限 1 \
    KORVANE_REGISTRY_DIR="$work/reg-locked" -- "$bin/regedit" get 'HKEY_CURRENT_USER\Software' x
  check "regedit set (registry folder under a file)" "$files/locked.MAS/registry/$hive" 不是文件夹 0 \
    KORVANE_REGISTRY_DIR="$files/locked.MAS/registry" -- "$bin/regedit" set 'HKEY_CURRENT_USER\Software\x' v REG_SZ y
  # a folder the user may not write: the hive is not there yet, so reading is
  # fine and writing says why (as root the test runs it as nobody)
  mkdir -p "$work/reg-closed"
  chmod 555 "$work/reg-closed"
  check "regedit set (registry folder not writable)" "$work/reg-closed/registry/$hive" 写入权限 1 \
    KORVANE_REGISTRY_DIR="$work/reg-closed/registry" -- "$bin/regedit" set 'HKEY_CURRENT_USER\Software\x' v REG_SZ y
fi
exit $fail
