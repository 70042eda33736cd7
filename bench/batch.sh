#!/usr/bin/env bash
# The batch's speed goals on a production line's day: 200 units sharing one edit image and three
# logos, each with a key block and a ModeID of its own. Paired hyperfine runs in one go (medians
# of six; a unit is mostly the kernel copying its 6 MiB, so single runs vary):
#   - the batch against 200 `merge` runs without logos in a shell loop: at most 0.3x, on the
#     samples and on an edit image whose payloads compress as poorly as real firmware's;
#   - --jobs 1 against `cp -r` of the folder it wrote: at most 1.5x;
#   - --jobs 2 against --jobs 1: at least 1.7x faster (on two cores or more);
#   - peak memory under 64 MiB + 16 MiB per job, at 200 units and at 400;
#   - signing (--sign) and the record together at most 5% of the batch's time: the signed batch
#     against the same batch unsigned, plus the record's line per unit (its benchmark).
# Prints each figure with the machine's load; exits 1 when a goal is missed.
# Usage: bench/batch.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$bin/flashweld-samples" "$bin/image.cfg" samples >/dev/null
# The sample taken apart, its data areas and default block filled with noise, and put back.
"$bin/flashweld-cli" extract samples/demo.bin parts >/dev/null
python3 - parts/file-data-area.bin parts/rest.bin parts/default.bin <<'PY'
import os, random, sys
random.seed(2026)
for path in sys.argv[1:]:
    size = os.path.getsize(path)
    open(path, "wb").write(random.randbytes(size))
PY
"$bin/flashweld-cli" pack parts samples/noisy.bin >/dev/null
mkdir -p keys program
cp "$bin/image.cfg" "$bin/imgpack" "$bin/stillconv" program/
minisign -G -W -f -p line.pub -s line.key >/dev/null
make_job() {  # units, file, edit image
  echo "unit,edit,boot,menu,radio,key,modeid" >"$2"
  for i in $(seq 1 "$1"); do
    # A key as a device's: a unit's own bytes, compressible like the real ones.
    [ -f "keys/k$i.bin" ] || { printf 'KEY-%06d' "$i"; head -c 65526 /dev/zero; } >"keys/k$i.bin"
    echo "u$i,samples/${3:-demo.bin},samples/logo.jpg,samples/logo.bmp,samples/logo.jpg,keys/k$i.bin,LINE-$i"
  done >>"$2"
}
make_job 200 job200.csv
make_job 400 job400.csv
make_job 200 noisy200.csv noisy.bin
for edit in demo noisy; do
  cat >"loop-$edit.sh" <<LOOP
#!/bin/sh
for i in \$(seq 1 200); do
  "$bin/flashweld-cli" merge samples/$edit.bin --key keys/k\$i.bin --modeid LINE-\$i \
    --program-dir program >/dev/null || exit 1
done
LOOP
  chmod +x "loop-$edit.sh"
done
# What --jobs 1 writes, for cp -r to copy.
"$bin/flashweld-cli" batch job200.csv --out written --jobs 1 >/dev/null

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
hyperfine --style basic --warmup 1 --runs 6 --export-json times.json \
  --prepare 'rm -rf out copy' \
  -n 'merge loop' ./loop-demo.sh \
  -n 'batch' "$bin/flashweld-cli batch job200.csv --out out" \
  -n 'noisy merge loop' ./loop-noisy.sh \
  -n 'noisy batch' "$bin/flashweld-cli batch noisy200.csv --out out" \
  -n 'cp -r' "cp -r written copy" \
  -n 'batch --jobs 1' "$bin/flashweld-cli batch job200.csv --out out --jobs 1" \
  -n 'batch --jobs 2' "$bin/flashweld-cli batch job200.csv --out out --jobs 2"
# Signing costs a few milliseconds against a batch's second, less than the drift of a loaded
# machine between two hyperfine series: the signed and the unsigned batch run in turns (ABBA),
# and the medians of each are compared.
for round in 1 2 3 4 5 6; do
  for signed in $([ $((round % 2)) -eq 1 ] && echo "no yes" || echo "yes no"); do
    rm -rf out
    start=$(date +%s%N)
    if [ "$signed" = yes ]; then
      "$bin/flashweld-cli" batch job200.csv --out out --sign line.key >/dev/null
    else
      "$bin/flashweld-cli" batch job200.csv --out out >/dev/null
    fi
    echo "$signed $(($(date +%s%N) - start))"
  done
done >signed.txt
"$bin/flashweld_bench" --benchmark_filter=BM_BatchRecordAppend --benchmark_format=json \
  --benchmark_out=record.json --benchmark_out_format=json >/dev/null
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

peak() {  # job, jobs: peak resident memory in KiB
  rm -rf out
  /usr/bin/time -f %M "$bin/flashweld-cli" batch "$1" --out out --jobs "$2" 2>&1 >/dev/null | tail -n 1
}
python3 - "$(peak job200.csv 1)" "$(peak job200.csv 2)" "$(peak job400.csv 2)" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open("times.json"))["results"]}
record = json.load(open("record.json"))["benchmarks"][0]
paired = {"yes": [], "no": []}
for line in open("signed.txt"):
    signed, ns = line.split()
    paired[signed].append(int(ns) / 1e9)
median = lambda xs: sorted(xs)[len(xs) // 2] if len(xs) % 2 else sum(sorted(xs)[len(xs) // 2 - 1:len(xs) // 2 + 1]) / 2
r["batch --sign"], r["batch unsigned"] = median(paired["yes"]), median(paired["no"])
record_s = record["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[record["time_unit"]] * 200
peaks = [int(v) for v in sys.argv[1:4]]
goals = [
    ("batch / merge loop", r["batch"] / r["merge loop"], "<=", 0.3),
    ("noisy batch / noisy merge loop", r["noisy batch"] / r["noisy merge loop"], "<=", 0.3),
    ("--jobs 1 / cp -r of its folder", r["batch --jobs 1"] / r["cp -r"], "<=", 1.5),
    ("--jobs 1 / --jobs 2", r["batch --jobs 1"] / r["batch --jobs 2"], ">=", 1.7),
    ("signed batch and its record / batch", (r["batch --sign"] + record_s) / r["batch unsigned"], "<=", 1.05),
]
print(f"the record: {record_s * 1000 / 200:.3f} ms per unit, {record_s / r['batch'] * 100:.2f}% of the batch")
failed = False
for name, value, how, goal in goals:
    ok = value <= goal if how == "<=" else value >= goal
    failed |= not ok
    print(f"{name}: {value:.2f} (goal {how} {goal}) {'met' if ok else 'MISSED'}")
for label, kib, jobs in (("200 units, --jobs 1", peaks[0], 1), ("200 units, --jobs 2", peaks[1], 2),
                         ("400 units, --jobs 2", peaks[2], 2)):
    bound = (64 + 16 * jobs) * 1024
    ok = kib < bound
    failed |= not ok
    print(f"peak memory, {label}: {kib / 1024:.1f} MiB (bound {bound // 1024} MiB) {'met' if ok else 'MISSED'}")
sys.exit(1 if failed else 0)
PY
