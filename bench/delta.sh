#!/usr/bin/env bash
# Updates by delta of real consecutive releases: typescript 5.7.2 -> 5.7.3 and
# @esbuild/linux-x64 0.24.0 -> 0.24.1 (fetched once with `npm pack` into a
# cache folder beside the build), each published with the stub start script
# as a ZIP and as a tar.gz component by vdk-release with --previous. Through
# the real launcher in a throwaway HOME against the loopback test server, from
# the same installed release each time: the update by delta, by ranges (the
# manifest without deltas; ZIP only) and the whole download (without deltas
# and index). Over each link of bench_links (support.bash: loopback, then
# through bench/link_shaper.py at 100 Mbit/s with 20 ms RTT and at 10 Mbit/s)
# it prints the bytes served for the update (every request but the two
# manifests), the update's time as launcher.log tells it (from the
# component's "Pending" line to its "Updated ... by delta", "Updated ...
# differentially" or "Installed" line: the launcher's start, the manifest and
# the fixed pauses left out) and the wire time: `curl -o /dev/null` of one
# file of the bytes served, over the same link (one connection: its
# handshake, one request, the bytes). Medians of BENCH_RUNS runs (default 3;
# BENCH_SLOW_RUNS, default 1, at 10 Mbit/s), the yardstick (zstd -19
# --long=27 --patch-from over the changed files) and the delta run's peak RSS.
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
    timeout 900 /usr/bin/time -f '%M' -o "$work/rss" "$1" >/dev/null 2>&1 || true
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

prepared=()
prepare_case() {  # NAME OLD_TARBALL NEW_TARBALL FORMAT: release 1 installed, release 2 published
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
  python3 - "$work/www/$base/r2/version.json" "$dir" <<'PY'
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
  yardstick "$dir/t1" "$dir/t2" > "$dir/yardstick"
  prepared+=("$name|$base|$format")
}

wire_file() {  # BYTES: the path on the server of a file of that many bytes
  [ -f "$work/www/wire/$1" ] || { mkdir -p "$work/www/wire" && head -c "$1" /dev/urandom > "$work/www/wire/$1"; }
  echo "wire/$1"
}

columns='%-28s %-7s %10s %7s %7s %10s %7s %7s %10s %7s %7s %10s %8s\n'
measure_case() {  # NAME|BASE|FORMAT: one row over the link in use
  local name="${1%%|*}" format="${1##*|}" base
  base="${1#*|}" && base="${base%|*}"
  local dir="$work/$base" r2="$work/www/$base/r2"
  local log="$work/home/.vellora-vdk-client/launcher.log"
  local way rss bytes i
  local -A times wires sizes peaks
  local ways="delta whole"
  [ "$format" = zip ] && ways="delta ranges whole"
  for ((i = 0; i < link_runs; i++)); do
    for way in $ways; do
      rm -rf "$work/home" && cp -a "$dir/home-1" "$work/home"
      cp "$dir/$way.json" "$r2/version.json"
      : > "$work/delivered.jsonl"
      rss=$(start_launcher "$work/home/.local/bin/vellora-vdk-client" "http://127.0.0.1:$link_port/$base/r2")
      grep -q "$(sha256sum "$dir/app-2.$format" | cut -d' ' -f1)" "$work/home/.vellora-vdk-client/state.json" ||
        { echo "release 2 was not recorded:" >&2; cat "$log" >&2; exit 1; }
      case "$way" in
        delta) grep -q 'by delta' "$log" || { echo "no delta update:" >&2; grep WARN "$log" >&2; exit 1; } ;;
        ranges) grep -q 'differentially' "$log" || { echo "no update by ranges:" >&2; grep WARN "$log" >&2; exit 1; } ;;
      esac
      sleep 0.2  # the last answer is recorded just after its body left
      times[$way]+="$(log_span "$log") "
      bytes=$(served_bytes)
      sizes[$way]=$bytes
      wires[$way]+="$(wire_ms "http://127.0.0.1:$link_port/$(wire_file "$bytes")") "
      peaks[$way]=$(( ${peaks[$way]:-0} > rss ? ${peaks[$way]:-0} : rss ))
    done
  done
  local cells=() span wire
  for way in delta ranges whole; do
    if [ -z "${times[$way]:-}" ]; then cells+=(- - -); continue; fi
    span=$(printf '%s\n' ${times[$way]} | median)
    wire=$(printf '%s\n' ${wires[$way]} | median)
    cells+=("${sizes[$way]}" "$span" "$wire")
  done
  # shellcheck disable=SC2059  # the format is the table's
  printf "$columns" "$name" "$format" "${cells[@]}" "$(cat "$dir/yardstick")" "${peaks[delta]}"
}

for format in zip tar.gz; do
  prepare_case "typescript 5.7.2->5.7.3" typescript-5.7.2.tgz typescript-5.7.3.tgz "$format"
  prepare_case "esbuild-linux-x64 0.24.0->1" esbuild-linux-x64-0.24.0.tgz esbuild-linux-x64-0.24.1.tgz "$format"
done
for link in $(bench_links); do
  use_link "$work" "$link" "$runs"
  echo "-- $link_name (median of $link_runs; ms: \"Pending\" to \"Updated\" in launcher.log; wire: curl of the bytes served)"
  # shellcheck disable=SC2059
  printf "$columns" case format "delta B" ms wire "ranges B" ms wire "whole B" ms wire yardstick "RSS KiB"
  for entry in "${prepared[@]}"; do measure_case "$entry"; done
done
echo "goal: delta bytes at most 1.2 x the yardstick + 4 KiB; delta no slower than ranges; peak RSS under 64 MiB plus the mapped files"
