#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and benchmark kit.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3 pkg-config binutils valgrind time
  libicu-dev unicode-data   # table generators
  libpython3.11-testsuite   # sample texts of the conversion tests
  fortunes-zh               # real Chinese text for the conversion tests and benchmarks
  libopencc-dev             # benchmark peer only
  libinih-dev               # benchmark peer only
  libroaring-dev            # benchmark peer only
  libtbb-dev                # benchmark peer only
  libprotobuf-dev           # benchmark peer only
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
