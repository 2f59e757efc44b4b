#!/usr/bin/env bash
# run.sh BUILD_DIR SOURCE_DIR: installs the build into a scratch prefix, then builds and runs the
# consumer program through find_package and through pkg-config.
set -euo pipefail
build=$1 src=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$src/tests/consumer" -B "$scratch/cm" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cm" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/cm/consumer"
export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
cc -std=c99 -Wall -Werror "$src/tests/consumer/main.c" $(pkg-config --cflags --libs qavkit64) -o "$scratch/pc-consumer"
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/pc-consumer"
# The installed kit runs from its prefix alone: its run path names the prefix's library folder
# relative to the program, so the tree may be moved.
mv "$scratch/prefix" "$scratch/moved"
libdir=$(ls -d "$scratch"/moved/lib*/libqavkit64.so.1 | head -1)
readelf -d "$scratch/moved/bin/kit" | grep -q 'RUNPATH.*\$ORIGIN/\.\./'"$(basename "$(dirname "$libdir")")" \
    || { echo "FAIL kit run path: $(readelf -d "$scratch/moved/bin/kit" | grep -E 'RUNPATH|RPATH')"; exit 1; }
env -u LD_LIBRARY_PATH "$scratch/moved/bin/kit" convert -f gb18030 -t utf-8 "$src/examples/sample-gb18030.txt" \
    | cmp -s - "$src/tests/data/sample-utf8.txt" || { echo "FAIL installed kit convert"; exit 1; }
echo "3 passed, 0 failed"
