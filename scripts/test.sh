#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, the whole suite
# again under AddressSanitizer/UndefinedBehaviorSanitizer, and the file-reader
# fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${VOXMEND_FUZZ_SECONDS:-60}

bash scripts/setup.sh
bash scripts/check_includes.sh

echo "== tests"
(cd build && xvfb-run -a ctest --output-on-failure -j "$jobs")

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXMEND_SANITIZE=ON -DVOXMEND_BENCH=OFF >/dev/null
ninja -C build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd build-asan && xvfb-run -a ctest --output-on-failure -j "$jobs")

echo "== fuzzing the file readers (${fuzz_seconds} s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXMEND_SANITIZE=ON \
  -DVOXMEND_FUZZ=ON -DVOXMEND_TESTS=OFF -DVOXMEND_BENCH=OFF >/dev/null
ninja -C build-fuzz -j "$jobs" $(cd fuzz && ls *.cpp 2>/dev/null | sed 's/\.cpp$//; s/^/fuzz_/')
pids=()
for src in fuzz/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  corpus=build-fuzz/corpus-$name
  rm -rf "$corpus"; mkdir -p "$corpus"
  # Seeds: fuzz/corpus/<reader> for fuzz/<reader>_reader.cpp.
  seeds=fuzz/corpus/${name%_reader}
  [ -d "$seeds" ] || { echo "no seed corpus $seeds for fuzz_$name"; exit 1; }
  cp -r "$seeds/." "$corpus/"
  ( build-fuzz/fuzz/fuzz_$name -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix=build-fuzz/crash-$name- "$corpus" > build-fuzz/fuzz-$name.log 2>&1 \
    && echo "fuzz_$name: no failure in ${fuzz_seconds} s" \
    || { echo "fuzz_$name FAILED"; tail -n 60 build-fuzz/fuzz-$name.log; exit 1; } ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
