#!/usr/bin/env bash
# check_exports.sh LIB NAMES COMPLETE: the dynamic symbols that LIB defines must all be listed in
# NAMES (module<TAB>name) or be Qav handle companions; every name of a module listed in COMPLETE must
# be exported.
set -euo pipefail
lib=$1 names=$2 complete=$3
have=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
listed=$(cut -f2 "$names" | sort -u)
status=0
extra=$(comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$have") | grep -v '^Qav' || true)
if [ -n "$extra" ]; then
  echo "exported but not listed:"; printf '  %s\n' $extra; status=1
fi
while read -r group; do
  [ -z "$group" ] && continue
  case "$group" in \#*) continue ;; esac
  want=$(awk -F'\t' -v p="$group" '$1 == p {print $2}' "$names" | sort -u)
  missing=$(comm -23 <(printf '%s\n' "$want") <(printf '%s\n' "$have"))
  if [ -n "$missing" ]; then
    echo "module $group misses:"; printf '  %s\n' $missing; status=1
  fi
done < "$complete"
echo "$(printf '%s\n' "$have" | grep -c .) names exported"
exit $status
