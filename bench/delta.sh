#!/usr/bin/env bash
# Updates by delta of real consecutive releases: typescript 5.7.2 -> 5.7.3 and
# @esbuild/linux-x64 0.24.0 -> 0.24.1 (fetched once with `npm pack` into a
# cache folder beside the build), each published with the stub start script
# as a ZIP and as a tar.gz component by vdk-release with --previous. Through
# the real launcher in a throwaway HOME against the loopback test server, from
# the same installed release each time: the update by delta, by ranges (the
# manifest without deltas; ZIP only) and the whole download (without deltas
# and index). Prints the bytes served for the update (every request but the
# two manifests) and the launcher's wall time, as medians of BENCH_RUNS runs
# (default 3), the yardstick (zstd -19 --long=27 --patch-from over the changed
# files) and the delta run's peak RSS.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/bench/support.bash"
find_built vellora-vdk-client tools/vdk-release/vdk-release
launcher="$build/vellora-vdk-client"
release_tool="$build/tools/vdk-release/vdk-release"
runs="${BENCH_RUNS:-3}"

cache="${BENCH_CACHE:-$build-cache}/npm"
fetch() {  # SPEC FILE: the package's tarball in the cache
  [ -s "$cache/$2" ] && return 0
  mkdir -p "$cache"
  (cd "$cache" && timeout 120 npm pack "$1" --silent >/dev/null 2>&1) && [ -s "$cache/$2" ]
}
for spec in typescript@5.7.2:typescript-5.7.2.tgz typescript@5.7.3:typescript-5.7.3.tgz \
            @esbuild/linux-x64@0.24.0:esbuild-linux-x64-0.24.0.tgz \
            @esbuild/linux-x64@0.24.1:esbuild-linux-x64-0.24.1.tgz; do
  fetch "${spec%%:*}" "${spec#*:}" || { echo "skipped: the npm registry cannot be reached"; exit 0; }
done

make_work_folder delta-bench
mkdir -p "$work/www"
start_test_server "$work" "$work/www" --delivered "$work/delivered.jsonl"

start_launcher() {  # EXECUTABLE URL: one headless start in the throwaway HOME; prints its peak RSS in KiB
  env -i HOME="$work/home" PATH=/usr/bin:/bin VDK_UPDATE_URL="$2" \
    /usr/bin/time -f '%M' -o "$work/rss" "$1" >/dev/null 2>&1 || true
  cat "$work/rss"
}

tree_of() {  # TARBALL FOLDER: the package with the stub start script at its root
  mkdir -p "$2"
  tar -xzf "$1" -C "$2" --strip-components=1
  printf '#!/bin/sh\nexit 0\n' > "$2/vellora-vdk-client"
  chmod 755 "$2/vellora-vdk-client"
}

yardstick() {  # OLD NEW: bytes of zstd patches over the files that changed
  (cd "$2" && find . -type f) | while read -r file; do
    if [ -f "$1/$file" ] && ! cmp -s "$1/$file" "$2/$file"; then
      zstd -q -19 --long=27 --patch-from="$1/$file" -c "$2/$file" 2>/dev/null | wc -c
    fi
  done | awk '{s += $1} END {print s + 0}'
}

served_bytes() {  # every answer but the two manifests
  python3 -c 'import json,sys
print(sum(json.loads(l)["bytes"] for l in open(sys.argv[1])
          if not json.loads(l)["path"].split("?")[0].endswith(("/version.json", "/launcher-version.json"))))' \
    "$work/delivered.jsonl"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%-28s %-7s %12s %8s %12s %8s %12s %8s %10s %9s\n' case format "delta B" ms "ranges B" ms "whole B" ms yardstick "RSS KiB"
run_case() {  # NAME OLD_TARBALL NEW_TARBALL FORMAT
  local name="$1" format="$4" base
  base="$(basename "$2" .tgz)-$4"  # a plain name: it is a path on the server
  local dir="$work/$base"
  mkdir -p "$dir"
  tree_of "$cache/$2" "$dir/t1"
  tree_of "$cache/$3" "$dir/t2"
  local i
  for i in 1 2; do
    if [ "$format" = zip ]; then
      (cd "$dir/t$i" && zip -q -r -X -y "$dir/app-$i.zip" .)
    else
      tar -czf "$dir/app-$i.tar.gz" -C "$dir/t$i" .
    fi
  done
  cp "$dir/app-1.$format" "$dir/app.$format"
  "$release_tool" --release 1 --out "$work/www/$base/r1" --plain-urls \
    -c "id=app,file=$dir/app.$format,destination=app" >/dev/null
  cp "$dir/app-2.$format" "$dir/app.$format"
  "$release_tool" --release 2 --out "$work/www/$base/r2" --plain-urls --previous "$work/www/$base/r1" \
    -c "id=app,file=$dir/app.$format,destination=app" >/dev/null
  local r2="$work/www/$base/r2"
  python3 - "$r2/version.json" "$dir" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
json.dump(manifest, open(sys.argv[2] + "/delta.json", "w"))
for component in manifest["platforms"]["linux-x64"]["components"]:
    assert component.get("deltas"), "no delta was published"
    component.pop("deltas", None)
json.dump(manifest, open(sys.argv[2] + "/ranges.json", "w"))
for component in manifest["platforms"]["linux-x64"]["components"]:
    component.pop("index", None)
json.dump(manifest, open(sys.argv[2] + "/whole.json", "w"))
PY

  rm -rf "$work/home" && mkdir -p "$work/home" "$work/downloads"
  cp "$launcher" "$work/downloads/vellora-vdk-client"
  start_launcher "$work/downloads/vellora-vdk-client" "http://127.0.0.1:$port/$base/r1" >/dev/null
  grep -q '"app"' "$work/home/.vellora-vdk-client/state.json" || { echo "release 1 did not install" >&2; exit 1; }
  rm -rf "$dir/home-1" && mv "$work/home" "$dir/home-1"

  local way ms bytes rss
  declare -A times sizes peaks
  local ways="delta whole"
  [ "$format" = zip ] && ways="delta ranges whole"
  for ((i = 0; i < runs; i++)); do
    for way in $ways; do
      rm -rf "$work/home" && cp -a "$dir/home-1" "$work/home"
      cp "$dir/$way.json" "$r2/version.json"
      : > "$work/delivered.jsonl"
      local start end
      start=$(date +%s%N)
      rss=$(start_launcher "$work/home/.local/bin/vellora-vdk-client" "http://127.0.0.1:$port/$base/r2")
      end=$(date +%s%N)
      local log="$work/home/.vellora-vdk-client/launcher.log"
      grep -q "$(sha256sum "$dir/app-2.$format" | cut -d' ' -f1)" "$work/home/.vellora-vdk-client/state.json" ||
        { echo "release 2 was not recorded:" >&2; cat "$log" >&2; exit 1; }
      case "$way" in
        delta) grep -q 'by delta' "$log" || { echo "no delta update:" >&2; grep WARN "$log" >&2; exit 1; } ;;
        ranges) grep -q 'differentially' "$log" || { echo "no update by ranges:" >&2; grep WARN "$log" >&2; exit 1; } ;;
      esac
      sleep 0.2  # the last answer is recorded just after its body left
      times[$way]+="$(( (end - start) / 1000000 )) "
      sizes[$way]=$(served_bytes)
      peaks[$way]=$(( ${peaks[$way]:-0} > rss ? ${peaks[$way]:-0} : rss ))
    done
  done
  local d r w
  d=$(printf '%s\n' ${times[delta]} | median)
  w=$(printf '%s\n' ${times[whole]} | median)
  r="-"; [ -n "${times[ranges]:-}" ] && r=$(printf '%s\n' ${times[ranges]} | median)
  printf '%-28s %-7s %12s %8s %12s %8s %12s %8s %10s %9s\n' "$name" "$format" "${sizes[delta]}" "$d" \
    "${sizes[ranges]:--}" "$r" "${sizes[whole]}" "$w" "$(yardstick "$dir/t1" "$dir/t2")" "${peaks[delta]}"
}

for format in zip tar.gz; do
  run_case "typescript 5.7.2->5.7.3" typescript-5.7.2.tgz typescript-5.7.3.tgz "$format"
  run_case "esbuild-linux-x64 0.24.0->1" esbuild-linux-x64-0.24.0.tgz esbuild-linux-x64-0.24.1.tgz "$format"
done
echo "goal: delta bytes at most 1.2 x the yardstick + 4 KiB; delta no slower than ranges; peak RSS under 64 MiB plus the mapped files"
