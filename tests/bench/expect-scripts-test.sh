#!/usr/bin/env bash
# The benchmark tests' runners (expect-pass, expect-fault) judge what a
# program did: stand-in programs that time part of their benchmarks or cannot
# run here, and a real program left with no benchmark to time.
# expect-scripts-test.sh BENCH-SOURCE-DIR A-BENCHMARK-PROGRAM
set -u
bench="$1"
real="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test-expect-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0

# A stand-in: prints the timed lines given, then what it says it ran.
standin() {  # NAME TIMED-LINES RUN-COUNT [EXIT-CODE [STDERR-TEXT]]
  cat >"$work/$1" <<PROG
#!/usr/bin/env bash
for i in \$(seq 1 $2); do echo "Open/part\$i.dwg      12.5 ms         3.1 ms            1"; done
[ -n "$3" ] && echo "benchmarks run: $3" >&2
[ -n "${5:-}" ] && echo "${5:-}" >&2
exit ${4:-0}
PROG
  chmod +x "$work/$1"
}

# runner, program's stand-in (timed lines, count said, exit code, stderr), the
# runner's exit code and a text its output must hold
while IFS='|' read -r runner name lines said code text want holds; do
  [ -n "$runner" ] || continue
  standin "$name" "$lines" "$said" "$code" "$text"
  log="$work/skips"
  : >"$log"
  out=$(KORVANE_SKIP_LOG="$log" "$bench/$runner" "$work/$name" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL $runner $name: exit $rc, not $want: $out"; fail=1
  elif ! grep -q -F -- "$holds" <<<"$out$(cat "$log")"; then
    echo "FAIL $runner $name: no \"$holds\" in: $out $(cat "$log")"; fail=1
  else
    echo "ok   $runner $name: $holds"
  fi
done <<'CASES'
expect-pass|all_timed|3|3|0||0|3 benchmarks timed
expect-pass|part_timed|2|3|0||1|2 of 3 benchmarks timed
expect-pass|count_unsaid|2||0||1|did not say how many benchmarks it ran
expect-pass|cannot_run|0||77|no drawing fixtures here|77|cannot_run small run: no drawing fixtures here
expect-fault|cannot_run_fault|0||77|the peer is missing|77|cannot_run_fault fault run: the peer is missing
CASES

# A skip through a wrapper (run-gui) is logged under the program's name.
standin wrapped 0 "" 77 "needs a helper"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/run-gui"
chmod +x "$work/run-gui"
: >"$work/skips"
KORVANE_SKIP_LOG="$work/skips" "$bench/expect-pass" "$work/run-gui" "$work/wrapped" >/dev/null 2>&1
if grep -q -x "wrapped small run: needs a helper" "$work/skips"; then
  echo "ok   a wrapped program's skip is logged under its name"
else
  echo "FAIL a wrapped program's skip is logged as: $(cat "$work/skips")"; fail=1
fi

# A real program whose filter leaves it nothing to time fails.
(cd "$work" && KORVANE_BENCH_SMALL=1 "$real" --benchmark_filter=no-such-benchmark >"$work/out" 2>&1)
rc=$?
if [ "$rc" -eq 0 ]; then
  echo "FAIL $(basename "$real") with nothing to time: exit 0: $(tail -3 "$work/out")"; fail=1
elif ! grep -q "no benchmark to time" "$work/out"; then
  echo "FAIL $(basename "$real") with nothing to time does not say so: $(tail -3 "$work/out")"; fail=1
else
  echo "ok   $(basename "$real") with nothing to time: exit $rc"
fi
exit $fail
