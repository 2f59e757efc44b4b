#!/usr/bin/env bash
# kit number: values, where reading stopped, charsets and exit codes.
set -u
kit=$1
pass=0 fail=0
check() {  # check NAME WANT_STATUS WANT_TEXT COMMAND...
    local name=$1 want=$2 text=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" -eq "$want" ] && grep -qF -- "$text" <<<"$out"; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL $name: status $status, output: $out"
    fi
}
check numeral 0 "一万二千: 12000 (stopped at byte 12 of 12)" "$kit" number -c utf-8 一万二千
check fraction 0 "3.14: 3.14 (stopped at byte 4 of 4)" "$kit" number -c utf-8 3.14
check chinese-point 0 "三点一四: 3.14 (stopped at byte 12 of 12)" "$kit" number -c utf-8 三点一四
check blanks 0 "  42 x: 42 (stopped at byte 5 of 6)" "$kit" number -c utf-8 "  42 x"
check lone-ten 0 "十万: 100000" "$kit" number -c utf-8 十万
check big5 0 ": 10000 (stopped at byte 4 of 4)" "$kit" number -c big5 "$(printf '\xa4@\xb8U')"
check gb18030 0 ": 12 (stopped at byte 4 of 4)" "$kit" number -c gb18030 "$(printf '\xca\xae\xb6\xfe')"
check none 1 "kit number: abc: no number read" "$kit" number -c utf-8 abc
check over-limit 1 "1125899906842624: no number read" "$kit" number 1125899906842624
check mixed 1 "7: 7 (stopped at byte 1 of 1)" "$kit" number 7 x
check bad-order 1 "一百十: no number read" "$kit" number -c utf-8 一百十
check bad-charset 2 "not a multi-byte charset" "$kit" number -c latin1 5
check no-text 2 "a TEXT is required" "$kit" number
check help 0 "usage: kit number" "$kit" number --help
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
