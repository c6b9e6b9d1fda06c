# Sourced by expect-pass and expect-fault: a program that cannot run here
# exited with 77. Its reason (the last line on its stderr) is said, and added
# to the test run's list of skips (KORVANE_SKIP_LOG) as a test program's are.
# skipped RUN STDERR-FILE PROGRAM-AND-ARGS...
skipped() {
  local run="$1" err="$2" prog="" a why
  shift 2
  for a in "$@"; do
    case "$(basename -- "$a")" in run-gui) ;; *) prog=$(basename -- "$a"); break ;; esac
  done
  why=$(grep -v '^[[:space:]]*$' "$err" | tail -1)
  [ -n "$why" ] || why="(no reason given)"
  tail -3 "$err"
  if [ -n "${KORVANE_SKIP_LOG:-}" ]; then
    printf '%s %s: %s\n' "$prog" "$run" "$why" >>"$KORVANE_SKIP_LOG"
  fi
  exit 77
}
