#!/usr/bin/env bash
# House checks that need no build: formatting and the system-header rule.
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
[ $status -eq 0 ] && echo "check: ok"
exit $status
