# Shared by the kit CLI test scripts: ok, bad, check and exact count passes and failures; finish
# prints the counts and fails when anything failed. (Not a test of its own: the test glob takes
# *.sh.)
pass=0 fail=0
ok() { pass=$((pass + 1)); }
bad() {  # bad TEXT: a failure, said
    fail=$((fail + 1))
    echo "FAIL $1"
}
check() {  # check NAME WANT_STATUS WANT_TEXT COMMAND...: status and a text in the merged output
    local name=$1 want=$2 text=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" -eq "$want" ] && grep -qF -- "$text" <<<"$out"; then ok; else bad "$name: status $status, output: ${out:0:300}"; fi
}
exact() {  # exact NAME WANT_STDOUT COMMAND...: standard output exactly, status 0
    local name=$1 want=$2
    shift 2
    local out
    out=$("$@" 2>/dev/null)
    if [ $? -eq 0 ] && [ "$out" = "$want" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL $name: output: $out"
    fi
}
finish() {
    echo "$pass passed, $fail failed"
    [ "$fail" -eq 0 ]
}
