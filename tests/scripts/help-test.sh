#!/usr/bin/env bash
# Every program of the README answers --help and -h with its usage on standard
# output and exit status 0, without a display and before it starts anything.
set -u
fail=0
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test-help-XXXXXX")
trap 'rm -rf "$work"' EXIT
for prog in "$@"; do
  name=$(basename "$prog")
  for opt in --help -h; do
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" timeout 20 "$prog" "$opt" >"$work/out" 2>"$work/err")
    rc=$?
    first=$(head -n 1 "$work/out")
    if [ $rc -ne 0 ]; then
      echo "FAIL $name $opt: exit $rc: $(head -c 300 "$work/err")"; fail=1
    elif [[ "$first" != "usage: $name"* && "$first" != "$name: "* ]]; then
      echo "FAIL $name $opt: first line \"$first\""; fail=1
    elif [ -s "$work/err" ]; then
      echo "FAIL $name $opt: wrote to standard error: $(head -c 300 "$work/err")"; fail=1
    else
      echo "ok   $name $opt: $first"
    fi
  done
  # nothing of the program's own is left in the folder it ran in
  if [ -n "$(ls -A "$work" | grep -v -x -e out -e err)" ]; then
    echo "FAIL $name left: $(ls -A "$work" | grep -v -x -e out -e err | tr '\n' ' ')"; fail=1
  fi
done
exit $fail
