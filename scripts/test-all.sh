#!/usr/bin/env bash
# Builds and runs every test: the house checks, the generated tables against their generators,
# then the default, ASan+UBSan and TSan builds, then a short pass of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check.sh
scripts/check-generated.sh
extra=()
[ -n "${CI:-}" ] && extra=(-DQAV_WERROR=ON)
for preset in default asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset" "${extra[@]}" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "=== fuzz"
scripts/fuzz.sh all "${QAV_FUZZ_SECONDS:-20}"
