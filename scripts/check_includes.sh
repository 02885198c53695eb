#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it. Layers, bottom
# to top (folders on one line are peers and may include each other):
#   host
#   preprocessing distancefield        (io and samples: host only)
#   diffusion reconstruction mls
#   pipeline
#   dialog plugin
#   app cli
# tests, bench, fuzz and examples may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A level=(
  [host]=0
  [io]=1 [samples]=1 [preprocessing]=1 [distancefield]=1
  [diffusion]=2 [reconstruction]=2 [mls]=2
  [pipeline]=3
  [dialog]=4 [plugin]=4
  [app]=5 [cli]=5
)
declare -A hostOnly=([io]=1 [samples]=1)

status=0
for folder in "${!level[@]}"; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%%/*}
    [ -n "${level[$target]+x}" ] || continue  # not one of ours: a system or third-party header
    [ "$target" = "$folder" ] && continue
    if [ -n "${hostOnly[$folder]+x}" ]; then
      if [ "$target" != host ]; then
        echo "$file:$line: $folder includes $target; it may include host only"
        status=1
      fi
    elif [ "${level[$target]}" -gt "${level[$folder]}" ]; then
      echo "$file:$line: $folder includes $target, a folder above it"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' --include='*.h' --include='*.cpp' "$folder" || true)
done
[ "$status" = 0 ] && echo "include layering: no folder includes one above it"
exit "$status"
