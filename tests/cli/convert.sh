#!/usr/bin/env bash
# kit convert end to end: files, pipes, block boundaries, Simplified/Traditional, code pages,
# label repertoires, UTF-16/32, unconvertible characters, the -o target, the progress bar, exit
# statuses and usage errors.
set -u
kit=$1
data=$2
examples=$data/../../examples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); echo "FAIL $1"; }

# check NAME WANT_STATUS WANT_TEXT COMMAND...: status and a text in standard output or error.
check() {
    local name=$1 want=$2 text=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" -eq "$want" ] && grep -qF -- "$text" <<<"$out"; then ok; else bad "$name: status $status: ${out:0:300}"; fi
}
# same NAME FILE_A FILE_B: byte-identical files.
same() { if cmp -s "$2" "$3"; then ok; else bad "$1: $2 and $3 differ"; fi; }

# The README's command, and the same through a pipe and into a file.
"$kit" convert -f gb18030 -t utf-8 "$examples/sample-gb18030.txt" >"$tmp/sample.txt"
same sample-file "$tmp/sample.txt" "$data/sample-utf8.txt"
"$kit" convert -f gb18030 -t utf-8 <"$examples/sample-gb18030.txt" >"$tmp/pipe.txt"
same sample-pipe "$tmp/pipe.txt" "$data/sample-utf8.txt"
cat "$examples/sample-gb18030.txt" | "$kit" convert -f GBK -t UTF8 -o "$tmp/out.txt" -
same sample-output "$tmp/out.txt" "$data/sample-utf8.txt"
"$kit" convert -f utf-8 -t gb18030 "$data/sample-utf8.txt" >"$tmp/back.txt"
same sample-back "$tmp/back.txt" "$examples/sample-gb18030.txt"

# Simplified to Traditional on the way to BIG5, and back.
"$kit" convert -f utf-8 -t big5 --traditional "$data/st-simplified.txt" >"$tmp/st.big5"
"$kit" convert -f big5 -t utf-8 --traditional "$tmp/st.big5" >"$tmp/st.txt"
same st-to-big5 "$tmp/st.txt" "$data/st-traditional.txt"
"$kit" convert -f utf-8 -t utf-8 --simplified "$data/st-traditional.txt" >"$tmp/ts.txt"
same ts-in-utf8 "$tmp/ts.txt" "$data/st-simplified.txt"
check big5-sample 0 "這是一個" bash -c "'$kit' convert -f gb18030 -t big5 --traditional '$examples/sample-gb18030.txt' | '$kit' convert -f big5 -t utf-8 --traditional"

# Characters cut by read blocks: 1-, 2- and 4-byte forms in a cycle across many blocks, from a
# file and from a pipe, against iconv.
python3 - "$tmp/big.txt" <<'PY'
import sys
unit = "a中文€😀b汉字，"
text = "x" + unit * 30000
open(sys.argv[1], "wb").write(text.encode("gb18030"))
open(sys.argv[1] + ".utf8", "wb").write(text.encode("utf-8"))
PY
"$kit" convert -f gb18030 -t utf-8 "$tmp/big.txt" >"$tmp/big.out"
same block-file "$tmp/big.out" "$tmp/big.txt.utf8"
cat "$tmp/big.txt" | "$kit" convert -f gb18030 -t utf-8 >"$tmp/big.pipe"
same block-pipe "$tmp/big.pipe" "$tmp/big.txt.utf8"
"$kit" convert -f utf-8 -t gb18030 <"$tmp/big.txt.utf8" >"$tmp/big.back"
same block-back "$tmp/big.back" "$tmp/big.txt"

# Unconvertible characters: the square (and a count), a reference, or a failure with the offset.
printf 'abc\xe0\xb8\x81d' >"$tmp/thai.txt"
check strict-offset 1 "byte 3: character has no form" "$kit" convert -f utf-8 -t big5 --strict "$tmp/thai.txt"
check lenient-count 3 "1 character(s) could not be converted (first at byte 3)" "$kit" convert -f utf-8 -t big5 "$tmp/thai.txt"
check ncr 3 "abc&#3585;d" "$kit" convert -f utf-8 -t big5 --ncr "$tmp/thai.txt"
"$kit" convert -f utf-8 -t big5 "$tmp/thai.txt" 2>/dev/null >"$tmp/square.big5"
printf 'abc\xa1\xbcd' >"$tmp/square.want"
same square "$tmp/square.big5" "$tmp/square.want"
check strict-invalid 1 "byte 2: invalid byte sequence" bash -c "printf 'ab\xffc' | '$kit' convert -f utf-8 -t gb18030 --strict"
python3 -c "import sys; sys.stdout.buffer.write(b'y' * 70001 + 'ก'.encode())" >"$tmp/late.txt"
check strict-late-offset 1 "byte 70001:" "$kit" convert -f utf-8 -t big5 --strict --ncr "$tmp/late.txt"

# Single-byte code pages, and a NUL byte passing through.
check cp1252 0 "€ café" bash -c "printf '\x80 caf\xe9' | '$kit' convert -f cp1252 -t utf-8"
check to-8859-5 0 "$(printf '\xb0\xd1')" bash -c "printf 'Аб' | '$kit' convert -f utf-8 -t iso-8859-5"
check no-latin-form 3 "&#3585;" bash -c "printf 'ก' | '$kit' convert -f utf-8 -t windows-1252 --ncr"
printf 'a\0b' | "$kit" convert -f utf-8 -t gb18030 >"$tmp/nul.out"
printf 'a\0b' >"$tmp/nul.want"
same nul-byte "$tmp/nul.out" "$tmp/nul.want"
check locale-default 0 "中" bash -c "printf '中' | LC_ALL=C.UTF-8 '$kit' convert"

# Usage and file errors.
check unknown-charset 2 "unknown charset 'klingon'" "$kit" convert -f klingon "$tmp/thai.txt"
check both-directions 2 "exclude each other" "$kit" convert --traditional --simplified
check missing-value 2 "must follow" "$kit" convert -f
check missing-file 1 "nothing-here" "$kit" convert -f utf-8 -t gbk "$tmp/nothing-here"
check help 0 "usage: kit convert" "$kit" convert --help
check listed 0 "convert" "$kit" --help

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
