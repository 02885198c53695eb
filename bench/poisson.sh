#!/usr/bin/env bash
# The whole command line (read, field, rim, expansion, hole filling, mesh,
# write) against the peer's screened Poisson (bench/poisson_peer.py, reading
# and writing included) on the same scans and depths, both pinned to the same
# two cores, runs interleaved, median of RUNS, peak memory from /usr/bin/time.
# Then the scaling of the threaded stages (bench_parallel) at 1, 2, 4, 8
# threads, pinned to eight other cores.
#
#   bench/poisson.sh                      after a build in build/
#   CORES=2,3 CORES8=4-11 RUNS=3 DEPTHS="7 8 9" SCANS=/tmp/voxmend-poisson
#   BASELINE_CLI=/path/to/voxmend-cli     also runs an older binary, interleaved
#   CLI=... STAGES=...                    other binaries than build/cli/voxmend-cli, build/bench/bench_parallel
#   STAGES=none                           skips the scaling of the threaded stages
#   LIST="torus1m holey50k torus4m"       the scans; the 4M-point one at DEPTHS4M (default "7 8")
#   VOX_ARGS="--no-clean"                 more options for the command line (the peer does not clean)
#
# The machine may be shared: pinning keeps the comparison side by side, not
# the absolute figures clean.
set -euo pipefail
cd "$(dirname "$0")/.."
CORES=${CORES:-12,13}
CORES8=${CORES8:-4-11}
RUNS=${RUNS:-3}
DEPTHS=${DEPTHS:-"7 8 9"}
DEPTHS4M=${DEPTHS4M:-"7 8"}
LIST=${LIST:-"torus1m holey50k torus4m"}
SCANS=${SCANS:-/tmp/voxmend-poisson}
TOOLS=${TOOLS:-$(git rev-parse --show-toplevel)/../shared/tools}
[ -d "$TOOLS" ] || TOOLS=/work/shared/tools
CLI=${CLI:-build/cli/voxmend-cli}
STAGES=${STAGES:-build/bench/bench_parallel}
PY=/usr/bin/python3
PEER="$PY bench/poisson_peer.py"
[ -x "$CLI" ] || { echo "build first: $CLI is missing" >&2; exit 1; }

mkdir -p "$SCANS"
[ -f "$SCANS/torus1m.pwn" ] || $PY "$TOOLS/scans.py" bumpy-torus "$SCANS/torus1m" --points 1000000
[ -f "$SCANS/holey50k.pwn" ] || $PY "$TOOLS/scans.py" bumpy-torus "$SCANS/holey50k" --points 50000 --holes 3
case " $LIST " in *" torus4m "*)
  [ -f "$SCANS/torus4m.pwn" ] || $PY "$TOOLS/scans.py" bumpy-torus "$SCANS/torus4m" --points 4000000 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME CMD...: appends "seconds kB" of one pinned run to $work/NAME.
measure() {
  local name=$1; shift
  /usr/bin/time -v taskset -c "$CORES" "$@" >"$work/out" 2>"$work/time" || { cat "$work/out" "$work/time" >&2; exit 1; }
  local wall kb
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "$wall $kb" >>"$work/$name"
}
# median FILE COLUMN
median() { sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %5s %20s %20s %22s' scan depth "voxmend s / MB" "poisson s / MB" "ratio time / memory"
[ -n "${BASELINE_CLI:-}" ] && printf ' %20s %18s' "baseline s / MB" "now / baseline"
echo
for scan in $LIST; do
  depths=$DEPTHS
  [ "$scan" = torus4m ] && depths=$DEPTHS4M
  for depth in $depths; do
    rm -f "$work"/vox "$work"/peer "$work"/base
    for ((r = 0; r < RUNS; ++r)); do
      measure vox "$CLI" repair "$SCANS/$scan.pwn" "$work/mesh.raw" --depth "$depth" ${VOX_ARGS:-}
      measure peer $PEER "$SCANS/$scan.pwn" "$work/mesh.ply" "$depth" 2
      [ -n "${BASELINE_CLI:-}" ] && measure base "$BASELINE_CLI" repair "$SCANS/$scan.pwn" "$work/base.raw" --depth "$depth"
    done
    vt=$(median "$work/vox" 1); vm=$(median "$work/vox" 2)
    pt=$(median "$work/peer" 1); pm=$(median "$work/peer" 2)
    printf '%-10s %5d %11.2f / %6.0f %11.2f / %6.0f %11.2f / %8.2f' "$scan" "$depth" "$vt" "$(echo "$vm / 1024" | bc -l)" \
      "$pt" "$(echo "$pm / 1024" | bc -l)" "$(echo "$vt / $pt" | bc -l)" "$(echo "$vm / $pm" | bc -l)"
    if [ -n "${BASELINE_CLI:-}" ]; then
      bt=$(median "$work/base" 1); bm=$(median "$work/base" 2)
      printf ' %11.2f / %6.0f %8.2f / %7.2f' "$bt" "$(echo "$bm / 1024" | bc -l)" "$(echo "$vt / $bt" | bc -l)" \
        "$(echo "$vm / $bm" | bc -l)"
    fi
    echo
  done
done

[ "$STAGES" = none ] && exit 0
echo
echo "threaded stages, pinned to $CORES8:"
for scan in torus1m holey50k; do
  taskset -c "$CORES8" "$STAGES" "$SCANS/$scan.pwn" 8 --rounds "$RUNS" 1 2 4 8
  echo
done
