#!/usr/bin/env bash
# fuzz.sh [TARGET] [SECONDS]: builds the fuzz preset and runs one target (or all) for SECONDS each
# (default 60) on its seed corpus, after replaying its corpus and every kept regression input.
# New corpus entries go to build/fuzz/corpus/TARGET; crashes are written to build/fuzz/crash/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
dir=build/fuzz/tests/fuzz
if [ "$target" = all ]; then
  targets=$(cd tests/fuzz && ls *_fuzz.cpp 2>/dev/null | sed 's/_fuzz\.cpp$//')
else
  targets=$target
fi
mkdir -p build/fuzz/crash
status=0
passed=0
failed=0
for t in $targets; do
  bin=$dir/${t}_fuzz
  seeds=tests/fuzz/corpus/$t
  regress=tests/fuzz/regress/$t
  work=build/fuzz/corpus/$t
  mkdir -p "$work"
  # Replay what is kept, then fuzz for a while from the seeds and what earlier runs found.
  kept=()
  [ -d "$seeds" ] && kept+=("$seeds")
  [ -d "$regress" ] && kept+=("$regress")
  if [ ${#kept[@]} -gt 0 ]; then
    files=$(find "${kept[@]}" -type f)
    if [ -n "$files" ]; then
      # shellcheck disable=SC2086
      "$bin" -runs=0 $files >/dev/null 2>build/fuzz/$t.replay.log || { echo "$t: replay failed"; tail -30 build/fuzz/$t.replay.log; status=1; failed=$((failed + 1)); continue; }
    fi
  fi
  echo "=== $t: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -artifact_prefix=build/fuzz/crash/$t- -print_final_stats=1 \
       "$work" "${kept[@]}" >build/fuzz/$t.log 2>&1; then
    echo "$t: finding (see build/fuzz/$t.log, build/fuzz/crash/)"; tail -40 build/fuzz/$t.log; status=1
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
    grep -E 'stat::number_of_executed_units|cov:' build/fuzz/$t.log | tail -2
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
