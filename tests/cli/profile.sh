#!/usr/bin/env bash
# kit profile: sections, items, one value, absent names and malformed profiles.
set -u
kit=$1
data=$2/profile
. "$(dirname "$0")/check_lib.bash"
exact sections $'Server\nclient' "$kit" profile "$data/sample.ini"
exact items $'Host = example.org\nport = 8080\nverbose = on\nmotd = hello = world' \
    "$kit" profile "$data/sample.ini" server
exact value "example.org" "$kit" profile "$data/sample.ini" SERVER host
exact empty-value "" "$kit" profile "$data/sample.ini" client name
exact negative "-3" "$kit" profile "$data/sample.ini" client retries
check no-section 1 "no section [nowhere]" "$kit" profile "$data/sample.ini" nowhere
check no-item 1 "no item 'missing' in section [client]" "$kit" profile "$data/sample.ini" client missing
check malformed 1 "the line 4 in \"$data/malformed.ini\"" "$kit" profile "$data/malformed.ini" ok
check malformed-code 1 "(error 17460)" "$kit" profile "$data/malformed.ini" ok key2
check missing-file 1 "kit profile: $data/absent.ini:" "$kit" profile "$data/absent.ini"
check no-file 2 "a FILE is required" "$kit" profile
check too-many 2 "too many arguments" "$kit" profile a b c d
check help 0 "usage: kit profile FILE [SECTION [ITEM]]" "$kit" profile --help
finish
