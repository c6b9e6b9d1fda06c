#!/usr/bin/env bash
# The programs with windows on the Qt platforms that are no desktop's
# (offscreen and minimal, without a display and beside one): each starts and
# keeps running until it is stopped, or ends saying why; none ends by a signal
# of its own (a crash).
#   platforms-test.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
fail=0
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test-platforms-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/folder/sub"
printf 'x\n' >"$work/folder/a.txt"
shows=("")
[ -n "${DISPLAY:-}" ] && shows+=("$DISPLAY")
runs=(
  "shellhost $work/folder"
  "shellhost $work/gone"
  "lumetra $work/gone.dxf"
  "lumetra $work/gone.TMDL"
  "nimbra"
)
# one RUN-FOLDER PLATFORM DISPLAY PROGRAM ARGS...: runs it, up to 10 s (long
# enough for the first paint and the first timers), and writes its verdict.
one() {
  local run=$1 platform=$2 shown=$3 prog=$4
  shift 4
  local name label rc
  name=$(basename "$prog")
  label="$name $* on $platform${shown:+ beside display $shown}"
  mkdir -p -m 700 "$run/home"
  (cd "$run" && env -u WAYLAND_DISPLAY DISPLAY="$shown" QT_QPA_PLATFORM=$platform HOME="$run/home" \
    XDG_RUNTIME_DIR="$run/home" KORVANE_REGISTRY_DIR="$run/home/registry" \
    KORVANE_MACHINE_REGISTRY_DIR="$run/home/machine" \
    timeout -s TERM -k 10 10 "$prog" "$@" >"$run/out" 2>"$run/err" </dev/null)
  rc=$?
  # 124: still running when stopped.
  if [ $rc -gt 124 ]; then
    echo "FAIL $label: exit $rc: $(tail -n 3 "$run/err")" >"$run/verdict"
  else
    echo "ok   $label: exit $rc $(grep -m1 "^$name: " "$run/err")" >"$run/verdict"
  fi
}

n=0
for platform in offscreen minimal; do
  for shown in "${shows[@]}"; do
    for row in "${runs[@]}"; do
      read -r -a words <<<"$row"
      prog=$bin/${words[0]}
      [ -x "$prog" ] || { echo "skip ${words[0]}: not built"; continue; }
      n=$((n + 1))
      one "$work/run$n" "$platform" "$shown" "$prog" "${words[@]:1}" &
    done
  done
done
wait
for ((i = 1; i <= n; i++)); do
  if [ ! -s "$work/run$i/verdict" ]; then
    echo "FAIL run $i: no verdict"; fail=1
  else
    cat "$work/run$i/verdict"
    grep -q '^FAIL' "$work/run$i/verdict" && fail=1
  fi
done
exit $fail
