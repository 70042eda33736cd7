#!/usr/bin/env bash
# Whole-process timings with hyperfine, each of our commands next to a standard tool doing the
# same work on the same bytes, and the ratio of their medians.
# Usage: bench/compare-processes.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample edit image, and a container of a little compressible work image.
"$bin/flashweld-samples" "$bin/image.cfg" samples >/dev/null
cp "$bin/image.cfg" "$bin/imgpack" "$bin/stillconv" .
head -c $((0x1F0000)) /dev/urandom > noise_MergeDld.bin
printf '[Manufacturer_Data]\r\n\r\nIDENT_NOCHECH\t \t= 1\r\nMANUFACTURE_IDENT \t= ACME-ELECTRONIX\r\nHARDWARE_MODULE \t= HW-51XX_\r\nHARDWARE_VERSION \t= V1.2.3__\r\nSOFTWARE_MODULE \t= SW-NET__\r\nSOFTWARE_VERSION \t= V3.1.07_\r\n' > mfginfo.cfg
./imgpack mfginfo.cfg image.cfg noise_MergeDld.bin
"$bin/flashweld-cli" unpack noise_MergeDld.dld noise.bin >/dev/null
lzop -1 -q -o noise.lzo noise.bin

mkdir -p program
cp image.cfg imgpack stillconv program/
# The merge's standard-tool counterpart: read 2 MiB, write 2 + 4 MiB, lzop the work image once.
cat > peer-merge.sh <<'PEER'
#!/bin/sh
tail -c +65537 samples/demo.bin > peer_work.bin
cat samples/demo.bin samples/demo.bin > peer_merged.bin
lzop -1 -f -q -o peer_work.lzo peer_work.bin
PEER
chmod +x peer-merge.sh

ratio() {  # name, json: median of the first command over the second
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"]
ours, peer = r[0]["median"] * 1000, r[1]["median"] * 1000
print(f"{sys.argv[1]}: ours {ours:.1f} ms, peer {peer:.1f} ms, ratio {ours / peer:.2f}x")
PY
}

hyperfine -N --warmup 5 --runs 40 --export-json verify.json \
  "$bin/flashweld-cli verify samples/demo.bin" "cksum samples/demo.bin" >/dev/null
hyperfine -N --warmup 5 --runs 40 --export-json unpack.json \
  "$bin/flashweld-cli unpack noise_MergeDld.dld out.bin" "lzop -d -f -q -o out-lzop.bin noise.lzo" >/dev/null
hyperfine --warmup 3 --runs 20 --export-json merge.json \
  "$bin/flashweld-cli merge samples/demo.bin --default samples/default.bin --key samples/key.bin --program-dir program" \
  "./peer-merge.sh" >/dev/null

echo "Whole processes, median of paired runs (hyperfine):"
ratio "verify of a 2 MiB edit image vs cksum" verify.json
ratio "unpack of a 70-partition container vs lzop -d" unpack.json
ratio "merge with a default and key block vs cp + lzop" merge.json
