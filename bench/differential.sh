#!/usr/bin/env bash
# An update of the Java runtime as a ZIP component in which one file changed,
# through the real launcher in a throwaway HOME against the loopback test
# server: the differential update (index, end of the archive, the changed
# entry by ranges) against the whole download of the same release (the same
# manifest without the index), from the same installed release each time.
# Prints the bytes the server delivered and the launcher's wall time for
# each, as medians of BENCH_RUNS runs (default 3), interleaved.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/bench/support.bash"
find_built vellora-vdk-client tools/vdk-release/vdk-release
launcher="$build/vellora-vdk-client"
release_tool="$build/tools/vdk-release/vdk-release"
runs="${BENCH_RUNS:-3}"
find_java_runtime

make_work_folder differential-bench

# Release 1 is the runtime as it is; release 2 changes one small file.
mkdir -p "$work/v1" "$work/v2" "$work/www"
cp -a "$runtime" "$work/v1/jre"
(cd "$work/v1" && zip -q -r -y "$work/jre-1.zip" jre)
cp -a "$runtime" "$work/v2/jre"
chmod u+w "$work/v2/jre/release" && echo 'BENCH_BUILD="2"' >> "$work/v2/jre/release"
(cd "$work/v2" && zip -q -r -y "$work/jre-2.zip" jre)
zip_size=$(stat -c %s "$work/jre-2.zip")
printf 'JDK ZIP: %s bytes, %s entries; release 2 changes jre/release\n' "$zip_size" \
  "$(unzip -Z1 "$work/jre-2.zip" | wc -l)"

publish() {  # RELEASE ZIP: publishes it as the only component, at one url
  cp "$2" "$work/jre-linux-x64.zip"
  "$release_tool" --release "$1" --out "$work/www" --plain-urls \
    -c "id=jre,file=$work/jre-linux-x64.zip,destination=jre" >/dev/null
}

start_test_server "$work" "$work/www" --delivered "$work/delivered.jsonl"

start_launcher() {  # EXECUTABLE: one headless start in the throwaway HOME
  env -i HOME="$work/home" PATH=/usr/bin:/bin VDK_UPDATE_URL="http://127.0.0.1:$port" "$1" >/dev/null 2>&1 || true
}

# Release 1 installed once (the launcher installs itself on the way); each
# timed run starts from a copy of that HOME.
publish 1 "$work/jre-1.zip"
mkdir -p "$work/home" "$work/downloads"
cp "$launcher" "$work/downloads/vellora-vdk-client"
start_launcher "$work/downloads/vellora-vdk-client"
grep -q '"jre"' "$work/home/.vellora-vdk-client/state.json" || { echo "release 1 did not install" >&2; exit 1; }
mv "$work/home" "$work/home-1"

publish 2 "$work/jre-2.zip"
cp "$work/www/version.json" "$work/with-index.json"
python3 - "$work/with-index.json" "$work/without-index.json" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
for component in manifest["platforms"]["linux-x64"]["components"]:
    component.pop("index", None)
json.dump(manifest, open(sys.argv[2], "w"), indent=2)
PY

# One timed update: prints "milliseconds bytes_delivered".
timed_update() {  # MANIFEST
  rm -rf "$work/home" && cp -a "$work/home-1" "$work/home"
  cp "$1" "$work/www/version.json"
  : > "$work/delivered.jsonl"
  local start end
  start=$(date +%s%N)
  start_launcher "$work/home/.local/bin/vellora-vdk-client"
  end=$(date +%s%N)
  grep -q "$(sha256sum "$work/jre-2.zip" | cut -d' ' -f1)" "$work/home/.vellora-vdk-client/state.json" ||
    { echo "release 2 was not recorded:" >&2; cat "$work/home/.vellora-vdk-client/launcher.log" >&2; exit 1; }
  sleep 0.2  # the last answer is recorded just after its body left
  echo "$(( (end - start) / 1000000 )) $(python3 -c 'import json,sys; print(sum(json.loads(l)["bytes"] for l in open(sys.argv[1])))' "$work/delivered.jsonl")"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
diff_ms=""; whole_ms=""; diff_bytes=0; whole_bytes=0
for ((i = 0; i < runs; i++)); do
  read -r ms bytes <<<"$(timed_update "$work/with-index.json")"
  diff_ms+="$ms "; diff_bytes=$bytes
  grep -q 'differentially' "$work/home/.vellora-vdk-client/launcher.log" ||
    { echo "the update was not differential:" >&2; grep WARN "$work/home/.vellora-vdk-client/launcher.log" >&2; exit 1; }
  read -r ms bytes <<<"$(timed_update "$work/without-index.json")"
  whole_ms+="$ms "; whole_bytes=$bytes
done
d=$(printf '%s\n' $diff_ms | median)
w=$(printf '%s\n' $whole_ms | median)
printf '%-36s %14s %10s\n' "update of release 1 to 2 (median of $runs)" "bytes served" "ms"
printf '%-36s %14d %10s\n' "differential (one entry by ranges)" "$diff_bytes" "$d"
printf '%-36s %14d %10s\n' "whole download of the ZIP" "$whole_bytes" "$w"
awk -v db="$diff_bytes" -v wb="$whole_bytes" -v d="$d" -v w="$w" 'BEGIN {
  printf "bytes: %.4f of the whole download; time: %.2fx the whole update (launcher start to exit, loopback)\n", db / wb, d / w
}'
