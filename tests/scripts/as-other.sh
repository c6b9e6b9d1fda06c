# Sourced by the test scripts that run a program as another user: root is not
# held back by permission bits, so, as root, a case that needs them runs as
# nobody. That user may not reach the build (a clone under root's home, or
# under a home of mode 0700) nor the temporary folder:
#   as_other         the command that runs what follows as nobody; empty
#                    unless the test runs as root and setpriv is there
#   other_can DIR    nobody can enter DIR
#   other_ready DIR  nobody can run programs on the test's folder DIR; when
#                    not, $other_why says why
#   other_program PROGRAM DIR
#                    prints a path of PROGRAM that nobody can run: PROGRAM
#                    itself, or else a copy in DIR (a folder nobody enters)
#   other_skip CASE WHY
#                    says that CASE is skipped and why, and adds it to the
#                    run's list of skips (KORVANE_SKIP_LOG)
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

other_can() {
  [ ${#as_other[@]} -gt 0 ] && "${as_other[@]}" test -x "$1" -a -d "$1" 2>/dev/null
}

other_ready() {
  other_why=
  if [ ${#as_other[@]} -eq 0 ]; then
    other_why="no way to run a program as another user (setpriv is missing)"
  elif ! other_can "$1"; then
    other_why="nobody cannot enter the test's folder $1 (its TMPDIR is closed to other users)"
  fi
  [ -z "$other_why" ]
}

other_program() {
  local prog=$1 dir=$2 copy
  if "${as_other[@]}" test -x "$prog" 2>/dev/null; then
    printf '%s\n' "$prog"
    return 0
  fi
  copy=$dir/$(basename "$prog")
  mkdir -p "$dir" && chmod 755 "$dir" || return 1
  if [ ! -x "$copy" ]; then
    cp "$prog" "$copy.new" && chmod 755 "$copy.new" && mv "$copy.new" "$copy" || return 1
  fi
  "${as_other[@]}" test -x "$copy" 2>/dev/null || return 1
  printf '%s\n' "$copy"
}

other_skip() {
  echo "skip $1: $2"
  if [ -n "${KORVANE_SKIP_LOG:-}" ]; then
    printf '%s %s: %s\n' "$(basename "$0")" "$1" "$2" >>"$KORVANE_SKIP_LOG"
  fi
}
