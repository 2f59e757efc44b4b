#!/usr/bin/env bash
# kit filter and kit fetch with the example plug-ins and the registry beside the program.
set -u
kit=$1
sample=$2/../../examples/sample-gb18030.txt
. "$(dirname "$0")/check_lib.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QAVTEMP=$work
same() {  # same NAME FILE_A FILE_B
    if cmp -s "$2" "$3"; then ok; else bad "$1: files differ"; fi
}

# The filter converts with the library: the same text as kit convert gives.
"$kit" convert -f gb18030 -t utf-8 -o "$work/want-utf8.txt" "$sample"
check filter-kind 0 "" "$kit" filter GBTEXT "$sample" "$work/utf8.txt"
same filter-utf8 "$work/want-utf8.txt" "$work/utf8.txt"
cp "$sample" "$work/doc.gbt"
check filter-suffix 0 "" "$kit" filter -c BIG5 - "$work/doc.gbt" "$work/big5.txt"
# Simplified characters have no BIG5 form: they are written as numeric references.
check filter-big5 0 "&#" cat "$work/big5.txt"
check filter-none 1 "no filter of the registry serves it" "$kit" filter PDF "$sample" "$work/x.txt"
printf 'a\0b' >"$work/binary.gbt"
check filter-fails 1 "the document is not a text (error 17470)" "$kit" filter - "$work/binary.gbt" "$work/x.txt"
if [ ! -e "$work/x.txt" ]; then ok; else bad "filter-target-left"; fi
check filter-charset 1 "writes GB, BIG5 or UTF8 only" "$kit" filter -c KOI8 GBTEXT "$sample" "$work/x.txt"
check filter-registry 1 "kit filter: $work/absent.ini:" "$kit" filter -r "$work/absent.ini" GBTEXT "$sample" "$work/x.txt"
printf '[OEMFilterDoc]\nFORMAT = GBTEXT\nMODULE = no_such_plugin\nFILTER = f\n' >"$work/bad.ini"
check filter-module 1 "no_such_plugin" "$kit" filter -r "$work/bad.ini" GBTEXT "$sample" "$work/x.txt"
check filter-usage 2 "KIND, IN and OUT are required" "$kit" filter GBTEXT "$sample"
check filter-help 0 "usage: kit filter [-r REGISTRY] [-c CHARSET] KIND IN OUT" "$kit" filter --help

# The fetcher serves file: URLs (escapes and localhost included).
cp "$sample" "$work/a b.txt"
check fetch-file 0 "" "$kit" fetch "file://localhost$work/a%20b.txt" "$work/fetched.txt"
same fetch-content "$sample" "$work/fetched.txt"
check fetch-host 1 "the URL names another host (error 17471)" "$kit" fetch "file://elsewhere/x" "$work/y.txt"
check fetch-missing 1 "cannot be read" "$kit" fetch "file://$work/absent.txt" "$work/y.txt"
# Without the registry's fetcher the library copies file: URLs itself, and serves nothing else.
printf '[Other]\nx = 1\n' >"$work/empty.ini"
check fetch-builtin 0 "" "$kit" fetch -r "$work/empty.ini" "file:$sample" "$work/builtin.txt"
same fetch-builtin-content "$sample" "$work/builtin.txt"
check fetch-http 1 "(error 17486)" "$kit" fetch "http://host/a" "$work/y.txt"
check fetch-usage 2 "URL and OUT are required" "$kit" fetch "http://host/a"
check fetch-option 2 "unknown option" "$kit" fetch -x "http://host/a" "$work/y.txt"
check fetch-help 0 "usage: kit fetch [-r REGISTRY] URL OUT" "$kit" fetch --help
# No temporary file is left behind.
left=$(find "$work" -mindepth 1 -maxdepth 1 -newer "$work/want-utf8.txt" | grep -vE '/(utf8|big5|fetched|builtin|doc|binary|a b)\.|\.ini$' || true)
if [ -z "$left" ]; then ok; else bad "leftovers: $left"; fi
finish
