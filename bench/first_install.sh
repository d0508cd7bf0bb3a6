#!/usr/bin/env bash
# A first install from a loopback server: the runtime (a real Java runtime
# as a tar.gz) and the application (the machine's /usr/share/doc as a ZIP:
# thousands of small files, as an application's modules are), by the
# launcher's flow (download, verify, unpack, flush, record; one component's
# flush beside the next one's download) against the standard tools in turn
# (`curl -o`, `sha256sum`, `bsdtar -xf` for each component), and against the
# same tools followed by `sync -f`, which flushes as our install does.
# Prints median wall times of BENCH_RUNS runs (default 5), interleaved, and
# the ratios. Target: at most 0.50x the standard tools on 4 cores or more,
# 1.0x on fewer.
# Then the same two archives, published by vdk-release, installed by the real
# launcher in a throwaway HOME over each link of bench_links (support.bash:
# loopback, then through bench/link_shaper.py at 100 Mbit/s with 20 ms RTT
# and at 10 Mbit/s): the time launcher.log tells from the first "Pending"
# line to the last "Installed" one (the launcher's start, the manifest and
# the fixed pauses left out), beside the wire time: `curl -o /dev/null` of
# both files one after the other on one connection over the same link (its
# handshake, two requests, the bytes). Medians of at most 3 runs on a shaped
# link (BENCH_SLOW_RUNS, default 1, at 10 Mbit/s), interleaved. Target at
# 100 Mbit/s: at most 1.02x the wire.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/bench/support.bash"
find_built bench/vdk_bench_first_install vellora-vdk-client tools/vdk-release/vdk-release
driver="$build/bench/vdk_bench_first_install"
launcher="$build/vellora-vdk-client"
release_tool="$build/tools/vdk-release/vdk-release"
runs="${BENCH_RUNS:-5}"
find_java_runtime

make_work_folder first-install-bench
mkdir -p "$work/www"
tar -C "$(dirname "$runtime")" -czf "$work/www/jre.tar.gz" "$(basename "$runtime")"
(cd /usr/share && zip -q -r -y "$work/www/app.zip" doc 2>/dev/null) || [ -s "$work/www/app.zip" ]
start_test_server "$work" "$work/www"
base="http://127.0.0.1:$port"

spec() {  # ID KIND FILE: the driver's five arguments for one component
  local file="$work/www/$3"
  echo "$1 $2 $base/$3 $(sha256sum "$file" | cut -d' ' -f1) $(stat -c %s "$file")"
}
components="$(spec jre tar.gz jre.tar.gz) $(spec app zip app.zip)"
printf 'runtime tar.gz %s, application ZIP %s (%s entries)\n' "$(du -h "$work/www/jre.tar.gz" | cut -f1)" \
  "$(du -h "$work/www/app.zip" | cut -f1)" "$(unzip -Z1 "$work/www/app.zip" | wc -l)"

tools() {  # OUT: both components with the standard tools, one after the other
  local id
  for id in jre.tar.gz app.zip; do
    curl -s -o "$1/$id" "$base/$id"
    sha256sum "$1/$id" >/dev/null
    mkdir "$1/${id%%.*}"
    bsdtar -xf "$1/$id" -C "$1/${id%%.*}"
  done
}

milliseconds() {  # COMMAND...: its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
ours() {
  # shellcheck disable=SC2086  # the component list is words on purpose
  HOME="$work/home" "$driver" $components
}
standard() { tools "$work/home"; }
flushed() { tools "$work/home" && sync -f "$work/home"; }

# Each run starts from an empty home whose removal is not timed, after the
# previous run's writes have reached the disk, so no run pays for another's.
declare -A walls
for label in ours standard flushed; do walls[$label]=""; done
for ((i = 0; i < runs; i++)); do
  for label in ours standard flushed; do
    rm -rf "$work/home" && mkdir -p "$work/home" && sync -f "$work"
    walls[$label]+="$(milliseconds "$label") "
  done
done
t_ours=$(printf '%s\n' ${walls[ours]} | median)
t_standard=$(printf '%s\n' ${walls[standard]} | median)
t_flushed=$(printf '%s\n' ${walls[flushed]} | median)
printf '%-58s %6s ms\n' "launcher: download, verify, unpack, flush, record" "$t_ours" \
  "curl -o, sha256sum, bsdtar -xf for each (median of $runs)" "$t_standard" \
  "the same, then sync -f" "$t_flushed"
goal=1.00
[ "$(nproc)" -ge 4 ] && goal=0.50
awk -v o="$t_ours" -v s="$t_standard" -v f="$t_flushed" -v goal="$goal" -v cores="$(nproc)" 'BEGIN {
  r = o / s
  printf "ratio vs the standard tools: %.2fx (%s, at most %.2fx on %d cores)\n", r, (r <= goal) ? "target met" : "TARGET MISSED", goal, cores
  printf "ratio vs the standard tools + sync -f (both flushed to disk): %.2fx\n", o / f
}'

# The real launcher: the release published once (vdk-release installs each
# archive into a throwaway folder to check it: on disk, not in a tmpfs).
TMPDIR="$work" "$release_tool" --release 1 --out "$work/www/release" --plain-urls \
  -c "id=jre,file=$work/www/jre.tar.gz,destination=jre" -c "id=app,file=$work/www/app.zip,destination=app" \
  >/dev/null 2>"$work/release.err" || { cat "$work/release.err" >&2; exit 1; }
mkdir -p "$work/downloads"
cp "$launcher" "$work/downloads/vellora-vdk-client"
launcher_ms() {  # URL: one first install in an empty HOME; prints its span in launcher.log
  rm -rf "$work/home" && mkdir -p "$work/home" && sync -f "$work"
  env -i HOME="$work/home" PATH=/usr/bin:/bin VDK_UPDATE_URL="$1" \
    timeout 1800 "$work/downloads/vellora-vdk-client" >/dev/null 2>&1 || true
  local state="$work/home/.vellora-vdk-client/state.json"
  grep -q '"jre"' "$state" && grep -q '"app"' "$state" ||
    { echo "the first install failed:" >&2; cat "$work/home/.vellora-vdk-client/launcher.log" >&2; exit 1; }
  log_span "$work/home/.vellora-vdk-client/launcher.log"
}
echo "first install by the real launcher (\"Pending\" to the last \"Installed\" in launcher.log)"
echo "beside the wire (curl -o /dev/null of both files on one connection over the same link):"
for link in $(bench_links); do
  shaped_runs=$(( runs < 3 ? runs : 3 ))
  [ "$link" = loopback ] && shaped_runs=$runs
  use_link "$work" "$link" "$shaped_runs"
  url="http://127.0.0.1:$link_port/release"
  spans="" wires=""
  for ((i = 0; i < link_runs; i++)); do
    spans+="$(launcher_ms "$url") "
    wires+="$(wire_ms "$url/jre.tar.gz" "$url/app.zip") "
  done
  t_launcher=$(printf '%s\n' $spans | median)
  t_wire=$(printf '%s\n' $wires | median)
  awk -v name="$link_name" -v l="$t_launcher" -v w="$t_wire" -v n="$link_runs" -v goal="$([[ "$link" = 100:* ]] && echo 1.02)" 'BEGIN {
    r = l / w
    verdict = goal == "" ? "" : sprintf(" (%s, at most %.2fx)", (r <= goal) ? "target met" : "TARGET MISSED", goal)
    printf "  %-24s launcher %7d ms, wire %7d ms: %.3fx%s (median of %d)\n", name, l, w, r, verdict, n
  }'
done
