#!/usr/bin/env bash
# Runs the benchmarks and times lzop decompressing the same uncompressed bytes, in one run.
# Usage: bench/compare-lzop.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bench="$build/bin/flashweld_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_min_time=1
"$build/bin/stillconv_bench"
"$bench" --write-sample="$work/sample.bin"
lzop -1 -q -o "$work/sample.lzo" "$work/sample.bin"
runs=50
start=$(date +%s%N)
for _ in $(seq $runs); do lzop -d -c -q "$work/sample.lzo" >/dev/null; done
end=$(date +%s%N)
echo "lzop -d of the same $(stat -c %s "$work/sample.bin") bytes: $(( (end - start) / runs / 1000 )) us per run (mean of $runs, process start included)"
