#!/usr/bin/env bash
# A merge with three logos against the standard tool's work alone: three ffmpeg encodes of the
# same pictures as MPEG-2 stills (-c:v mpeg2video -q:v 4), one after another, as a script would.
# Paired hyperfine runs, medians; goal: the merge at most 0.35x. Prints the machine's load;
# exits 1 when the goal is missed.
# Usage: bench/logos.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$bin/flashweld-samples" "$bin/image.cfg" samples >/dev/null
mkdir -p program
cp "$bin/image.cfg" "$bin/imgpack" "$bin/stillconv" program/
cat >ffmpeg3.sh <<'PEER'
#!/bin/sh
for p in logo.jpg logo.bmp logo.jpg; do
  ffmpeg -loglevel error -y -i "samples/$p" -frames:v 1 -c:v mpeg2video -q:v 4 still.m2v || exit 1
done
PEER
chmod +x ffmpeg3.sh

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
hyperfine --style basic --warmup 2 --runs 12 --export-json logos.json \
  -n 'merge with three logos' \
  "$bin/flashweld-cli merge samples/demo.bin --boot samples/logo.jpg --menu samples/logo.bmp --radio samples/logo.jpg --program-dir program" \
  -n 'three ffmpeg encodes' ./ffmpeg3.sh
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open("logos.json"))["results"]}
ratio = r["merge with three logos"] / r["three ffmpeg encodes"]
ok = ratio <= 0.35
print(f"merge with three logos / three ffmpeg encodes: {ratio:.2f} (goal <= 0.35) {'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
