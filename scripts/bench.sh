#!/usr/bin/env bash
# Builds and runs the benchmarks, printing their figures:
#   bash scripts/bench.sh            the micro-benchmarks, then every comparison with the peer
#   bash scripts/bench.sh micro      only the micro-benchmarks (build/bench/bench_*)
#   bash scripts/bench.sh NAME ...   only bench/NAME.sh: road, holes, noisy, poisson, io, view
# The comparisons run Open3D's screened Poisson, readers and viewer on the same
# scans in the same run; they need Debian's python3-numpy, python3-scipy,
# python3-open3d and time, installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

. scripts/packages.sh
install_missing python3-numpy python3-scipy python3-open3d time

# Drivers that take a scan on their command line are run by the scripts.
drivers="bench_holes bench_clean bench_io bench_parallel bench_bench_view"
micro() {
  for b in build/bench/bench_*; do
    [ -x "$b" ] || continue
    case " $drivers " in *" $(basename "$b") "*) continue ;; esac
    echo "== $(basename "$b")"
    QT_QPA_PLATFORM=offscreen "$b"
  done
}

what=("$@")
[ ${#what[@]} -gt 0 ] || what=(micro road holes noisy poisson io view)
for w in "${what[@]}"; do
  case "$w" in
    micro) micro ;;
    view) echo "== bench/view.sh"; bash bench/view.sh build ;;
    *) [ -f "bench/$w.sh" ] || { echo "no benchmark bench/$w.sh"; exit 2; }
       echo "== bench/$w.sh"; bash "bench/$w.sh" build ;;
  esac
done
