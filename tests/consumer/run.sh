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
echo "2 passed, 0 failed"
