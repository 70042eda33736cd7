#!/usr/bin/env bash
# Times whole runs of flashweld-cli extract, pack and diff on the 2 MiB sample image with
# hyperfine (no shell between), beside cmp and lzop -d on the same files, and prints the mean
# wall time with the user and system CPU time of each. "flashweld-cli --help" is the start of
# the process alone: loading its libraries (libavcodec's among them, for the previews).
# Usage: bench/time-verbs.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cli="$build/bin/flashweld-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bin/flashweld-samples" "$build/bin/image.cfg" "$work/samples" >/dev/null
demo="$work/samples/demo.bin"
"$cli" extract "$demo" "$work/parts" >/dev/null
cp "$demo" "$work/copy.bin"
lzop -1 -q -o "$work/demo.lzo" "$demo"

cd "$work"
hyperfine -N --warmup 3 --min-runs 30 --export-json "$work/times.json" \
  --command-name "flashweld-cli --help" "$cli --help" \
  --command-name "extract demo.bin" --prepare "rm -rf x" "$cli extract $demo x" \
  --command-name "pack (unchanged)" "$cli pack parts out.bin" \
  --command-name "diff demo.bin copy" "$cli diff $demo copy.bin" \
  --command-name "diff demo.bin demo_all.dld" "$cli diff $demo samples/demo_all.dld" \
  --command-name "cmp demo.bin copy" "cmp $demo copy.bin" \
  --command-name "lzop -d demo.lzo" "lzop -d -c -q demo.lzo" >/dev/null
cmp -s out.bin "$demo" || { echo "pack did not give back demo.bin" >&2; exit 1; }
python3 - "$work/times.json" <<'PY'
import json, sys
print(f"{'command':28} {'mean ms':>10} {'± ms':>7} {'user ms':>8} {'sys ms':>7}")
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:28} {r['mean']*1e3:10.1f} {r['stddev']*1e3:7.1f} "
          f"{r['user']*1e3:8.1f} {r['system']*1e3:7.1f}")
PY
