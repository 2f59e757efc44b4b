#!/usr/bin/env bash
# House checks that need no build: formatting, the system-header rule and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# Only the platform layer includes operating-system headers.
os_headers='unistd\.h|pthread\.h|sys/[a-z_]+\.h|dlfcn\.h|fcntl\.h|dirent\.h|signal\.h|spawn\.h|poll\.h|semaphore\.h|termios\.h|mntent\.h|iconv\.h|linux/[a-z_]+\.h|windows\.h'
hits=$(grep -rnE "#\s*include\s*<($os_headers)>" source include --include='*.cpp' --include='*.h' --include='*.inc' \
       | grep -v '^source/platform/' || true)
if [ -n "$hits" ]; then
  echo "system headers outside source/platform/:"; echo "$hits"; status=1
fi

# Formatting of the C and C++ sources.
if command -v clang-format >/dev/null; then
  files=$(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null | grep -v '^source/data/' || true)
  if [ -n "$files" ] && ! clang-format --dry-run -Werror $files 2>/tmp/qav-format.log; then
    echo "clang-format differences (run: clang-format -i FILES):"; head -20 /tmp/qav-format.log; status=1
  fi
fi
# clang-tidy with the committed .clang-tidy over the library and the tools, headers included. It
# needs only a compile database, so the build tree is configured, not built.
if command -v run-clang-tidy >/dev/null && command -v clang++ >/dev/null; then
  tidy_dir=build/tidy
  cmake -S . -B "$tidy_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQAV_BUILD_BENCH=OFF >/dev/null
  root=$(pwd)
  tidy_log=$(mktemp)
  run-clang-tidy -p "$tidy_dir" -j "${QAV_TIDY_JOBS:-6}" -quiet -header-filter="$root/(source|tools)/.*" \
                 "$root/(source/kit|source/mfs|source/platform|tools/kit)/.*\.cpp\$" >"$tidy_log" 2>&1 || true
  if grep -qE '(warning|error):' "$tidy_log"; then
    echo "clang-tidy findings (fix them, or suppress one with NOLINT and its reason):"
    sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E '(warning|error):' | sort -u | head -20
    status=1
  fi
  rm -f "$tidy_log"
else
  echo "clang-tidy not installed: skipped (scripts/install-deps.sh installs it)"
fi
[ $status -eq 0 ] && echo "check: ok"
exit $status
