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
. "$(dirname "$0")/check_lib.bash"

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

# The characters stay the same characters unless --traditional or --simplified asks otherwise.
check big5-keeps-traditional 0 "資訊" bash -c "printf '資訊' | '$kit' convert -f utf-8 -t big5 | '$kit' convert -f big5 -t utf-8"
check big5-keeps-xiamian 0 "下面" bash -c "printf '下面' | '$kit' convert -f utf-8 -t big5 --strict | '$kit' convert -f big5 -t utf-8"
check asked-simplified 0 "资讯" bash -c "printf '資訊' | '$kit' convert -f utf-8 -t utf-8 --simplified"

# Every name both ways on CPython's samples, exact.
samples=/usr/lib/python3.11/test/cjkencodings
for row in "big5 big5" "cp950 big5" "gb2312 gb2312" "euc-cn gb2312" "gbk gbk" "cp936 gbk" "gb18030 gb18030" \
           "big5-hkscs big5"; do
    set -- $row
    "$kit" convert -f "$1" -t utf-8 --strict "$samples/$2.txt" >"$tmp/s.u8"
    same "sample-$1-decode" "$tmp/s.u8" "$samples/$2-utf8.txt"
    "$kit" convert -f utf-8 -t "$1" --strict "$samples/$2-utf8.txt" >"$tmp/s.enc"
    same "sample-$1-encode" "$tmp/s.enc" "$samples/$2.txt"
done
# UTF-16/32 both ways against Python's codecs, with and without a byte-order mark.
for row in "utf-16 utf-16" "utf-16le utf-16-le" "utf-16be utf-16-be" "utf-32 utf-32" "utf-32le utf-32-le" \
           "utf-32be utf-32-be"; do
    set -- $row
    python3 -c "import sys; t=open(sys.argv[1],encoding='utf-8').read()+'😀\0z'; open(sys.argv[2],'wb').write(t.encode(sys.argv[3]))" \
        "$samples/gb18030-utf8.txt" "$tmp/u.$1" "$2"
    python3 -c "import sys; t=open(sys.argv[1],encoding='utf-8').read()+'😀\0z'; open(sys.argv[2],'wb').write(t.encode())" \
        "$samples/gb18030-utf8.txt" "$tmp/u.utf8"
    "$kit" convert -f "$1" -t utf-8 --strict "$tmp/u.$1" >"$tmp/u.out"
    same "decode-$1" "$tmp/u.out" "$tmp/u.utf8"
    "$kit" convert -f utf-8 -t "$1" --strict "$tmp/u.utf8" >"$tmp/u.back"
    same "encode-$1" "$tmp/u.back" "$tmp/u.$1"
    "$kit" convert -f "$1" -t gb18030 --strict "$tmp/u.$1" | "$kit" convert -f gb18030 -t "$1" >"$tmp/u.gb"
    same "via-gb18030-$1" "$tmp/u.gb" "$tmp/u.$1"
done
check utf16-bom-be 0 "ab" bash -c "printf '\xfe\xff\x00a\x00b' | '$kit' convert -f utf-16 -t utf-8"
check utf16-no-bom-le 0 "ab" bash -c "printf 'a\x00b\x00' | '$kit' convert -f utf-16 -t utf-8"
check utf16-lone-surrogate 3 "1 invalid byte sequence(s) replaced (first at byte 2)" bash -c "printf 'a\x00\x00\xd8b\x00' | '$kit' convert -f utf-16le -t utf-8"
check utf16-lone-strict 1 "byte 2: invalid" bash -c "printf 'a\x00\x00\xd8b\x00' | '$kit' convert -f utf-16le -t utf-8 --strict"
check utf16-odd-end 1 "byte 2: invalid" bash -c "printf 'a\x00b' | '$kit' convert -f utf-16le -t utf-8 --strict"
check utf16-traditional 0 "資訊" bash -c "printf '资讯' | '$kit' convert -f utf-8 -t utf-16 | '$kit' convert -f utf-16 -t utf-8 --traditional"
check ascii-7bit 1 "byte 1: character has no form" bash -c "printf 'aé' | '$kit' convert -f utf-8 -t ascii --strict"
check ascii-source 3 "first at byte 1" bash -c "printf 'a\xe9b' | '$kit' convert -f us-ascii -t utf-8"
check latin1 0 "café" bash -c "printf 'caf\xe9' | '$kit' convert -f latin1 -t utf-8"
check to-latin1 0 "$(printf 'caf\xe9')" bash -c "printf 'café' | '$kit' convert -f utf-8 -t ISO_8859-1"
check list 0 "gbk (cp936" "$kit" convert -l
check list-latin1 0 "latin1" "$kit" convert -l

# Label repertoires: the character outside becomes the square (exit 3), a reference, or a failure.
# check_hex NAME STATUS HEX COMMAND: status and the output bytes in hex.
check_hex() {
    local name=$1 want=$2 hex=$3
    shift 3
    local got status
    "$@" >"$tmp/hex.out" 2>/dev/null
    status=$?
    got=$(od -An -tx1 <"$tmp/hex.out" | tr -d ' \n')
    if [ "$got" = "$hex" ] && [ "$status" -eq "$want" ]; then ok; else bad "$name: status $status, got $got, want $hex"; fi
}
printf '😀' >"$tmp/emoji"
printf 'é' >"$tmp/eacute"
printf '丂' >"$tmp/gbk-only"
check_hex emoji-gb18030 0 9439fc36 "$kit" convert -f utf-8 -t gb18030 "$tmp/emoji"
for label in gbk cp936 gb2312 euc-cn; do
    check_hex "emoji-$label" 3 a1f5 "$kit" convert -f utf-8 -t "$label" "$tmp/emoji"
    check "emoji-$label-strict" 1 "byte 0: character has no form" "$kit" convert -f utf-8 -t "$label" --strict "$tmp/emoji"
done
check emoji-gbk-status 3 "1 character(s)" "$kit" convert -f utf-8 -t gbk "$tmp/emoji"
check emoji-gbk-ncr 3 "&#128512;" "$kit" convert -f utf-8 -t gbk --ncr "$tmp/emoji"
check_hex gbk-only-gbk 0 8140 "$kit" convert -f utf-8 -t gbk "$tmp/gbk-only"
check_hex gbk-only-gb2312 3 a1f5 "$kit" convert -f utf-8 -t gb2312 "$tmp/gbk-only"
check_hex eacute-big5 3 a1bc "$kit" convert -f utf-8 -t big5 "$tmp/eacute"
check_hex eacute-cp950 3 a1bc "$kit" convert -f utf-8 -t cp950 "$tmp/eacute"
check_hex eacute-hkscs 0 886d "$kit" convert -f utf-8 -t big5-hkscs "$tmp/eacute"
# BIG5 forms that read back as another character (U+00A1 as '!', U+00A2 as U+FFE0) are not
# taken, with or without the context rules, from UTF-8 and from GB18030.
for ch in '¡' '¢' '©'; do
    printf '%s' "$ch" >"$tmp/misread"
    "$kit" convert -f utf-8 -t gb18030 "$tmp/misread" >"$tmp/misread.gb"
    for opt in --no-progress --traditional; do
        check_hex "misread-$ch$opt" 3 a1bc "$kit" convert -f utf-8 -t big5-hkscs $opt "$tmp/misread"
        check_hex "misread-gb-$ch$opt" 3 a1bc "$kit" convert -f gb18030 -t big5 $opt "$tmp/misread.gb"
    done
done
check_hex fullwidth-cent 0 a246 bash -c "printf '￠' | '$kit' convert -f utf-8 -t big5"
check input-gbk-four 1 "byte 1: invalid byte sequence" bash -c "printf 'a\x94\x39\xfc\x36' | '$kit' convert -f gbk -t utf-8 --strict"
check input-gb18030-four 0 "a😀" bash -c "printf 'a\x94\x39\xfc\x36' | '$kit' convert -f gb18030 -t utf-8 --strict"
check input-gb2312-gbk 1 "byte 0: invalid" bash -c "printf '\x81\x40' | '$kit' convert -f gb2312 -t utf-8 --strict"
check input-big5-hkscs 1 "byte 0: invalid" bash -c "printf '\x88\x6d' | '$kit' convert -f big5 -t utf-8 --strict"
check input-hkscs 0 "é" bash -c "printf '\x88\x6d' | '$kit' convert -f big5-hkscs -t utf-8 --strict"
# The GB2312 and standard BIG5 areas, form by form, against Python's codecs (whose big5 also
# holds the C6A1-C7FC extension, outside the standard area): a form comes back from UTF-8 exactly
# when it is inside. The box-drawing characters that BIG5 also has outside the standard area
# come back in their standard forms.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
for name, leads, codec, extra in (("gb2312", range(0xA1, 0xF8), "gb2312", None),
                                  ("big5", range(0xA1, 0xFA), "big5", (0xC6A1, 0xC7FC))):
    forms = []
    for l in leads:
        for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            forms.append(bytes([l, t]))
    open(f"{d}/area.{name}", "wb").write(b"\n".join(forms) + b"\n")
    want = []
    for f in forms:
        v = int.from_bytes(f, "big")
        try:  # a character with two forms (BIG5 A2CC and A451) is written in one of them, and for
            # the slashes of A1FE/A241 and A240/A242 the two codecs choose differently
            inside = (f.decode(codec).encode(codec) == f or v in (0xA1FE, 0xA240)) and \
                not (extra and extra[0] <= v <= extra[1])
        except UnicodeDecodeError:
            inside = False
        want.append(b"1" if inside else b"0")
    open(f"{d}/area.{name}.want", "wb").write(b"\n".join(want) + b"\n")
PY
for row in "gb2312 gb18030" "big5 big5-hkscs"; do
    set -- $row
    "$kit" convert -f "$2" -t utf-8 --ncr "$tmp/area.$1" 2>/dev/null | "$kit" convert -f utf-8 -t "$1" --ncr 2>/dev/null \
        | paste -d ' ' - "$tmp/area.$1" | LC_ALL=C awk '{ print ($1 == $2) ? 1 : 0 }' >"$tmp/area.$1.got"
    same "area-$1" "$tmp/area.$1.got" "$tmp/area.$1.want"
done

# Safety of -o: never onto an input, and a failed run leaves the target as it was.
printf 'keep me' >"$tmp/in.txt"
ln "$tmp/in.txt" "$tmp/in-link.txt"
check onto-input 2 "is the input" "$kit" convert -f utf-8 -t gbk -o "$tmp/in.txt" "$tmp/in.txt"
check onto-hard-link 2 "is the input" "$kit" convert -f utf-8 -t gbk -o "$tmp/in-link.txt" "$tmp/in.txt"
check onto-stdin 2 "is the input" bash -c "'$kit' convert -f utf-8 -t gbk -o '$tmp/in.txt' <'$tmp/in.txt'"
check append-onto-input 2 "is the input" bash -c "'$kit' convert -f utf-8 -t gbk '$tmp/in.txt' >>'$tmp/in.txt'"
check input-untouched 0 "keep me" cat "$tmp/in.txt"
mkdir "$tmp/out"
printf 'old target' >"$tmp/out/target.txt"
chmod 640 "$tmp/out/target.txt"
check failed-run 1 "byte 3: character has no form" "$kit" convert -f utf-8 -t big5 --strict -o "$tmp/out/target.txt" "$tmp/thai.txt"
check target-kept 0 "old target" cat "$tmp/out/target.txt"
check missing-input-keeps 1 "nothing-here" "$kit" convert -f utf-8 -t gbk -o "$tmp/out/target.txt" "$tmp/in.txt" "$tmp/nothing-here"
check target-still-kept 0 "old target" cat "$tmp/out/target.txt"
check replaced-run 3 "1 character(s)" "$kit" convert -f utf-8 -t big5 -o "$tmp/out/target.txt" "$tmp/thai.txt"
same replaced-target "$tmp/out/target.txt" "$tmp/square.want"
check target-mode 0 "640" stat -c %a "$tmp/out/target.txt"
check no-temporary-left 0 "1" bash -c "ls -A '$tmp/out' | wc -l"
ln -s target.txt "$tmp/out/link.txt"
"$kit" convert -f utf-8 -t gb18030 -o "$tmp/out/link.txt" "$tmp/in.txt"
check symlink-kept 0 "link.txt -> target.txt" ls -l "$tmp/out/link.txt"
check symlink-written 0 "keep me" cat "$tmp/out/target.txt"
check directory-input 1 "is a directory" "$kit" convert -f utf-8 -t gbk "$tmp/out"
check directory-output 1 "is a directory" "$kit" convert -f utf-8 -t gbk -o "$tmp/out" "$tmp/in.txt"

# The progress bar: on a terminal standard error when standard output is not one, never in the
# converted text, and forced either way.
python3 -c "import sys; sys.stdout.write('中文字符，一二三四五。\n' * 600000)" >"$tmp/large.txt"
script -qec "'$kit' convert -f utf-8 -t gb18030 '$tmp/large.txt' >'$tmp/large.gb'" "$tmp/pty1" >/dev/null
if grep -q '100%' "$tmp/pty1"; then ok; else bad "progress: no bar on the terminal"; fi
if grep -q '%' "$tmp/large.gb"; then bad "progress: bar in the output"; else ok; fi
script -qec "'$kit' convert -f utf-8 -t utf-8 '$tmp/large.txt'" "$tmp/pty3" >/dev/null
if grep -q '\[###' "$tmp/pty3"; then bad "progress: bar drawn with standard output on the terminal"; else ok; fi
script -qec "'$kit' convert --no-progress -f utf-8 -t gb18030 '$tmp/large.txt' >/dev/null" "$tmp/pty4" >/dev/null
if grep -q '%' "$tmp/pty4"; then bad "progress: --no-progress drew a bar"; else ok; fi
"$kit" convert --progress -f utf-8 -t gb18030 "$tmp/large.txt" 2>"$tmp/forced" >/dev/null
if grep -q '100%' "$tmp/forced"; then ok; else bad "progress: --progress drew nothing"; fi

# Blocks cut at line ends keep the context rules' results: a large text converts as its lines do.
python3 -c "import sys; sys.stdout.write(open(sys.argv[1], encoding='utf-8').read() * 4000)" "$data/st-simplified.txt" >"$tmp/st-big.txt"
python3 -c "import sys; sys.stdout.write(open(sys.argv[1], encoding='utf-8').read() * 4000)" "$data/st-traditional.txt" >"$tmp/st-big.want"
"$kit" convert -f utf-8 -t utf-8 --traditional "$tmp/st-big.txt" >"$tmp/st-big.out"
same context-blocks "$tmp/st-big.out" "$tmp/st-big.want"

# Parallel blocks: -j gives byte for byte what one thread writes, with the same reports (counts,
# first offset, --strict offset) and exit status. A real Chinese text of some MB in every
# direction, with and without the Simplified/Traditional rules.
python3 - "$tmp/par.utf-8" "$samples" <<'PY'
import glob, os, sys
out, samples = sys.argv[1], sys.argv[2]
raw = ""
for name in ["/usr/share/games/fortunes/chinese", "/usr/share/games/fortunes/tang300",
             "/usr/share/games/fortunes/song100"] + sorted(glob.glob(os.path.join(samples, "*-utf8.txt"))):
    if os.path.exists(name):
        raw += open(name, encoding="utf-8", errors="replace").read() + "\n"
text = (raw * (4 * 2**20 // len(raw.encode()) + 1)).encode()[: 4 * 2**20]
open(out, "wb").write(text[: text.rindex(b"\n") + 1])
PY
for cs in gb18030 big5 utf-16; do "$kit" convert -j 1 -f utf-8 -t "$cs" "$tmp/par.utf-8" >"$tmp/par.$cs" 2>/dev/null; done
# The text in BIG5's repertoire, with a character that neither BIG5 nor GBK has, or an invalid
# byte, past the first blocks in flight.
"$kit" convert -j 1 -f big5 -t utf-8 "$tmp/par.big5" >"$tmp/par-big5.utf-8"
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
for src, name, insert in (("par-big5.utf-8", "par-thai.utf-8", "ก".encode()), ("par.utf-8", "par-bad.utf-8", b"\xff"),
                          ("par.gb18030", "par-bad.gb18030", b"\xff")):
    text = open(f"{d}/{src}", "rb").read()
    at = text.index(b"\n", 5 * 2**19) + 1
    open(f"{d}/{name}", "wb").write(text[:at] + insert + text[at:])
    open(f"{d}/{name}.at", "w").write(str(at))
PY
# parallel NAME STATUS ARGS...: -j 1 and -j 4 (and -j 15) agree, and one thread exits with STATUS.
parallel() {
    local name=$1 want=$2 s1 sn j
    shift 2
    "$kit" convert -j 1 "$@" >"$tmp/p1.out" 2>"$tmp/p1.err"
    s1=$?
    if [ "$s1" -ne "$want" ]; then bad "parallel-$name: one thread exits $s1, not $want: $(head -c 300 "$tmp/p1.err")"; return; fi
    for j in 4 15; do
        "$kit" convert -j $j "$@" >"$tmp/pn.out" 2>"$tmp/pn.err"
        sn=$?
        if [ "$sn" -eq "$s1" ] && cmp -s "$tmp/p1.out" "$tmp/pn.out" && cmp -s "$tmp/p1.err" "$tmp/pn.err"; then ok
        else bad "parallel-$name -j $j: status $sn/$s1, $(cmp "$tmp/p1.out" "$tmp/pn.out" 2>&1) $(head -c 200 "$tmp/pn.err")"; fi
    done
}
for src in utf-8 gb18030 big5 utf-16; do
    for dst in utf-8 gb18030 big5 utf-16; do
        [ "$src" = "$dst" ] && continue
        want=0
        [ "$dst" = big5 ] && [ "$src" != big5 ] && want=3
        parallel "$src-$dst" "$want" -f "$src" -t "$dst" "$tmp/par.$src"
        parallel "$src-$dst-traditional" "$want" -f "$src" -t "$dst" --traditional "$tmp/par.$src"
    done
done
parallel simplified 0 -f big5 -t gb18030 --simplified "$tmp/par.big5"
parallel ncr 3 -f utf-8 -t gbk --ncr "$tmp/par.utf-8"
parallel strict-unconvertible 1 -f utf-8 -t big5 --strict "$tmp/par-thai.utf-8"
parallel strict-unconvertible-traditional 1 -f utf-8 -t big5 --strict --traditional "$tmp/par-thai.utf-8"
parallel strict-unconvertible-gbk 1 -f utf-8 -t gbk --strict "$tmp/par-thai.utf-8"
parallel strict-invalid 1 -f utf-8 -t gb18030 --strict "$tmp/par-bad.utf-8"
parallel strict-invalid-gb 1 -f gb18030 -t utf-16 --strict "$tmp/par-bad.gb18030"
parallel invalid-replaced 3 -f utf-8 -t gb18030 "$tmp/par-bad.utf-8"
parallel strict-output 1 -f utf-8 -t big5 --strict -o "$tmp/par-target" "$tmp/par-thai.utf-8"
for row in "par-thai.utf-8 utf-8 big5" "par-bad.utf-8 utf-8 gb18030" "par-bad.gb18030 gb18030 utf-8"; do
    set -- $row
    check "strict-offset-late-$1" 1 "byte $(cat "$tmp/$1.at"):" "$kit" convert -j 4 -f "$2" -t "$3" --strict "$tmp/$1"
done
# By default a large input uses every core, and standard input does once 16 MB were read.
cat "$tmp/par.gb18030" "$tmp/par.gb18030" "$tmp/par.gb18030" >"$tmp/par-large.gb18030"
"$kit" convert -j 1 -f gb18030 -t utf-8 "$tmp/par-large.gb18030" >"$tmp/pl1.out"
"$kit" convert -f gb18030 -t utf-8 "$tmp/par-large.gb18030" >"$tmp/pl.out"
same parallel-default "$tmp/pl1.out" "$tmp/pl.out"
"$kit" convert -f gb18030 -t utf-8 <"$tmp/par-large.gb18030" >"$tmp/pl.out"
same parallel-default-pipe "$tmp/pl1.out" "$tmp/pl.out"
check jobs-zero 2 "-j takes" "$kit" convert -j 0 "$tmp/in.txt"
check jobs-word 2 "-j takes" "$kit" convert --jobs=many "$tmp/in.txt"
check jobs-missing 2 "-j takes" "$kit" convert -j
check jobs-joined 0 "keep me" "$kit" convert -j2 -f utf-8 -t utf-8 "$tmp/in.txt"

# Memory stays bounded: a 96 MB stream converts in a few MB on one thread and in a few more on
# four, each thread's block buffers and runtime (a sanitizer runtime adds its own, 4 MB a thread
# allowed).
for jobs in 1 4; do
    rss=$(python3 - "$kit" "$jobs" <<'PY'
import os, subprocess, sys
p = subprocess.Popen([sys.argv[1], "convert", "-j", sys.argv[2], "-f", "utf-8", "-t", "gb18030"],
                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
line = ("中文字符，一二三四五。" * 8 + "\n").encode()
for _ in range(96 * 1024 * 1024 // len(line)):
    p.stdin.write(line)
p.stdin.close()
_, status, usage = os.wait4(p.pid, 0)
print(usage.ru_maxrss if status == 0 else -1)
PY
)
    if [ "$rss" -gt 0 ] && [ "$rss" -lt $((32768 + 4096 * jobs)) ]; then ok; else bad "memory -j $jobs: max RSS $rss KB"; fi
done

# Usage and file errors.
check unknown-charset 2 "unknown charset 'klingon'" "$kit" convert -f klingon "$tmp/thai.txt"
check both-directions 2 "exclude each other" "$kit" convert --traditional --simplified
check missing-value 2 "must follow" "$kit" convert -f
check missing-file 1 "nothing-here" "$kit" convert -f utf-8 -t gbk "$tmp/nothing-here"
check help 0 "usage: kit convert" "$kit" convert --help
check listed 0 "convert" "$kit" --help

finish
