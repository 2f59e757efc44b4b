#!/usr/bin/env bash
# kit ranges: normalised texts, membership and exit codes.
set -u
kit=$1
. "$(dirname "$0")/check_lib.bash"
check normalise 0 "1~5,7,9~10" "$kit" ranges "9~10,1~5,7,3"
check words 0 "3~5,8,10~12" "$kit" ranges "3-5, 8 10 TO 12"
check reversed 0 "2~7" "$kit" ranges "7 till 2"
check plain-run 0 "1~4,6" "$kit" ranges "4 3 2 1 6 6"
check largest 0 "4294967294~4294967295" "$kit" ranges "4294967295,4294967294"
check second-text 0 "8" "$kit" ranges "1~2" "8"
check has 0 "1~5,7,9~10" "$kit" ranges --has 4 "9~10,1~5,7,3"
check has-not 1 "1~5,7,9~10" "$kit" ranges --has 6 "9~10,1~5,7,3"
check has-every 1 "8" "$kit" ranges --has 1 "1~2" "8"
check help 0 "usage: kit ranges [--has N] TEXT..." "$kit" ranges --help
check no-text 2 "kit ranges: a TEXT is required" "$kit" ranges
check bad-member 2 "kit ranges: '0' is not a number from 1 to 4294967295" "$kit" ranges --has 0 1
# Malformed texts: the library's code and prompt on standard error, status 2.
out=$("$kit" ranges "1,,2" 2>&1); status=$?
if [ $status -eq 2 ] && grep -qE "^kit ranges: '1,,2': \{[0-9]+@rangeset\}1,$" <<<"$out"; then
    ok; else bad "syntax: $status $out"; fi
out=$("$kit" ranges "5" "1,0" 2>/dev/null); status=$?
if [ $status -eq 2 ] && [ "$out" = "5" ]; then
    ok; else bad "zero: $status $out"; fi
finish
