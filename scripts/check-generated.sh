#!/usr/bin/env bash
# Reruns every table generator of tools/gen whose inputs are installed, in a scratch copy, and
# fails when an output differs from the committed table in source/data. A generator whose pinned
# inputs are missing is skipped with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tools" "$scratch/source"
cp -r tools/gen "$scratch/tools/gen"
cp -r source/data "$scratch/source/data"
status=0

python_ok=false
[ -x /usr/bin/python3 ] && [ "$(/usr/bin/python3 -c 'import platform; print(platform.python_version())')" = 3.11.2 ] &&
  python_ok=true
icu_ok=false
command -v cc >/dev/null && [ "$(pkg-config --modversion icu-uc 2>/dev/null)" = 72.1 ] && icu_ok=true
ucd=/usr/share/unicode/UnicodeData.txt

# run NAME OUTPUT COMMAND...: runs a generator in the scratch copy, its output compared afterwards.
run() {
  local name=$1 output=$2
  shift 2
  echo "== $name"
  if ! (cd "$scratch" && "$@") >"$scratch/$name.log" 2>&1; then
    echo "$name failed:"; cat "$scratch/$name.log"; status=1; return
  fi
  if ! cmp -s "$scratch/$output" "$root/$output"; then
    echo "$name: $output differs from the committed table:"
    diff -u "$root/$output" "$scratch/$output" | head -20 || true
    status=1
  fi
}
skip() { echo "== $1 skipped: $2"; }

if $python_ok; then
  run gb18030_tables source/data/gb18030_tables.cpp /usr/bin/python3 tools/gen/gb18030_tables.py
  run charsub_tables source/data/charsub_tables.cpp /usr/bin/python3 tools/gen/charsub_tables.py
else
  skip gb18030_tables "needs Debian's Python 3.11.2 as /usr/bin/python3"
  skip charsub_tables "needs Debian's Python 3.11.2 as /usr/bin/python3"
fi
if $python_ok && $icu_ok; then
  run big5_tables source/data/big5_tables.cpp /usr/bin/python3 tools/gen/big5_tables.py
else
  skip big5_tables "needs /usr/bin/python3 3.11.2, a C compiler and ICU 72.1 (libicu-dev)"
fi
if [ -r "$ucd" ]; then
  run case_tables source/data/case_tables.cpp \
    sh -c "python3 tools/gen/case_tables.py $ucd > source/data/case_tables.cpp"
else
  skip case_tables "needs $ucd (unicode-data)"
fi
# Reads only the committed codec tables.
run class_tables source/data/class_tables.cpp python3 tools/gen/class_tables.py
if [ -n "${QAV_OPENCC_DATA:-}" ] && [ -r "$ucd" ]; then
  run st_tables source/data/st_tables.cpp python3 tools/gen/st_tables.py --opencc "$QAV_OPENCC_DATA"
else
  skip st_tables "needs the opencc 1.4.2 package directory (npm) in QAV_OPENCC_DATA and unicode-data"
fi
[ $status -eq 0 ] && echo "generated tables: ok"
exit $status
