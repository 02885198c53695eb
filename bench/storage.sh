#!/usr/bin/env bash
# Time and peak memory of `voxmend-cli repair` against an earlier build of it
# on the same scans and depths, runs interleaved on the same cores, median of
# ROUNDS; the two meshes must be byte-identical. Prints one table row per scan
# and depth with the ratios now / before.
#
#   BASELINE_CLI=... bash bench/storage.sh [BUILD_DIR] SCAN.pwn... 
#   DEPTHS ("8 9"), ROUNDS (3), CORES (2,3), THREADS (2), EXTRA (more repair options, e.g. "--bbox 1.1")
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift
cli=$build/cli/voxmend-cli
base=${BASELINE_CLI:?set BASELINE_CLI to the earlier voxmend-cli}
depths=${DEPTHS:-8 9}
rounds=${ROUNDS:-3}
cores=${CORES:-2,3}
threads=${THREADS:-2}
extra=${EXTRA:-}
out=$(mktemp -d)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '# cores %s, %s threads, median of %s, runs interleaved; options: %s\n' "$cores" "$threads" "$rounds" "$extra"
printf '| scan | depth | before s | now s | time ratio | before MB | now MB | memory ratio | same mesh |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for scan in "$@"; do
  for depth in $depths; do
    : > "$out/before.t"; : > "$out/now.t"
    for ((r = 0; r < rounds; ++r)); do
      for side in before now; do
        bin=$cli; [ "$side" = before ] && bin=$base
        /usr/bin/time -f "%e %M" -o "$out/one.t" taskset -c "$cores" "$bin" repair "$scan" "$out/$side.ply" \
          --depth "$depth" --threads "$threads" $extra --quiet >/dev/null 2>&1 || echo "run failed: $side $scan $depth" >&2
        cat "$out/one.t" >> "$out/$side.t"
      done
    done
    bs=$(awk '{ print $1 }' "$out/before.t" | median); ns=$(awk '{ print $1 }' "$out/now.t" | median)
    bm=$(awk '{ print $2 / 1024 }' "$out/before.t" | median); nm=$(awk '{ print $2 / 1024 }' "$out/now.t" | median)
    same=no; cmp -s "$out/before.ply" "$out/now.ply" && same=yes
    awk -v s="$(basename "$scan")" -v d="$depth" -v bs="$bs" -v ns="$ns" -v bm="$bm" -v nm="$nm" -v same="$same" \
      'BEGIN { printf "| %s | %d | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f | %s |\n", s, d, bs, ns, ns / bs, bm, nm, nm / bm, same }'
  done
done
rm -rf "$out"
