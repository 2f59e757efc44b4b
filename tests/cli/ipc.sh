#!/usr/bin/env bash
# kit tokens and kit shm against a live token service run by a helper process.
set -u
kit=$1
helper=$(dirname "$kit")/../../tests/ipc_helper
. "$(dirname "$0")/check_lib.bash"
dir=$(mktemp -d)
export SHARE_MEMORY_PATH=$dir
key=$((0x60000000 + ($$ << 4)))
"$helper" "$key" 3 keep 1 2 7 - &
member=$!
trap 'kill -9 $member 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 3000); do
    "$kit" tokens "$key" 2>/dev/null | grep -q " $member" && break
    sleep 0.01
done
check tokens-key 0 "2          7              1  $member" "$kit" tokens "$key"
check tokens-all 0 "service $key " "$kit" tokens
check shm-root 0 "$key " "$kit" shm
check shm-mapper 0 " ok      $member" "$kit" shm "$dir"
check tokens-help 0 "usage: kit tokens [KEY]" "$kit" tokens --help
check shm-help 0 "usage: kit shm [DIR]" "$kit" shm --help
check tokens-bad 2 "KEY must be a number" "$kit" tokens 0
check shm-missing 1 "kit shm: $dir/none" "$kit" shm "$dir/none"
kill -9 $member
wait $member 2>/dev/null
check tokens-dead 1 "no running member" "$kit" tokens "$key"
check shm-unmapped 0 " ok      -" "$kit" shm
finish
