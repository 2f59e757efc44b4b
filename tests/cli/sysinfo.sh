#!/usr/bin/env bash
# kit sysinfo: the figures, a second kit reading the ring of a watching one, usage and help.
set -u
kit=$1
. "$(dirname "$0")/check_lib.bash"
share=$(mktemp -d)
export SHARE_MEMORY_PATH=$share
unset COMSPEC
trap 'rm -rf "$share"' EXIT
has() {  # has NAME TEXT PATTERN
    if grep -qE -- "$3" <<<"$2"; then ok; else bad "$1: no line matching '$3' in: $2"; fi
}

out=$("$kit" sysinfo 2>&1)
status=$?
[ "$status" -eq 0 ] && ok || bad "one-shot status $status"
has system "$out" "^system: +$(uname -s) $(uname -r)\$"
has processors "$out" "^processors: +$(getconf _NPROCESSORS_ONLN)\$"
total=$(awk '/^MemTotal:/ { print int(($2 * 1024 - 1) / 1048576) + 1 }' /proc/meminfo)
has memory "$out" "^memory: +$total MB, [0-9]+ MB available\$"
has load "$out" "^cpu load: +[0-9]+\.[0-9]% \(1 min\)  [0-9]+\.[0-9]% \(5 min\)  [0-9]+\.[0-9]% \(15 min\)\$"
has own-sampler "$out" "^sampled: +for [0-9]+ s by this process"
[ -z "$(ls -A "$share")" ] && ok || bad "the ring stayed after the sampler ended: $(ls -A "$share")"

# A watching kit samples; another kit reads its ring.
watch_out=$share/watch.out
"$kit" sysinfo --watch >"$watch_out" 2>&1 &
watcher=$!
for _ in $(seq 1 200); do
    grep -q '^sampled:' "$watch_out" 2>/dev/null && break
    sleep 0.05
done
out=$("$kit" sysinfo 2>&1)
has reader "$out" "^sampled: +by another process\$"
sleep 1.2
kill -INT "$watcher"
wait "$watcher"
status=$?
[ "$status" -eq 0 ] && ok || bad "watch status after an interrupt: $status"
blocks=$(grep -c '^system:' "$watch_out")
[ "$blocks" -ge 2 ] && ok || bad "watch printed $blocks readings: $(cat "$watch_out")"

out=$("$kit" sysinfo --help 2>&1)
status=$?
[ "$status" -eq 0 ] && ok || bad "help status $status"
has help "$out" "^usage: kit sysinfo \[--watch\]\$"
out=$("$kit" sysinfo --bogus 2>&1)
status=$?
[ "$status" -eq 2 ] && ok || bad "usage status $status"
has usage "$out" "^kit sysinfo: unknown argument '--bogus'\$"

finish
