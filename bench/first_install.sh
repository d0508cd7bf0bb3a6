#!/usr/bin/env bash
# A first install from a loopback server: the runtime (a real Java runtime
# as a tar.gz) and the application (the machine's /usr/share/doc as a ZIP:
# thousands of small files, as an application's modules are), by the
# launcher's flow (download, verify, unpack, flush, record; one component's
# flush beside the next one's download) against the standard tools in turn
# (`curl -o`, `sha256sum`, `bsdtar -xf` for each component), and against the
# same tools followed by `sync -f`, which flushes as our install does.
# Prints median wall times of BENCH_RUNS runs (default 5), interleaved, and
# the ratios. Target: at most 0.8x the standard tools.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/bench/support.bash"
find_built bench/vdk_bench_first_install
driver="$build/bench/vdk_bench_first_install"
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
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
t_ours=$(median "${walls[ours]}")
t_standard=$(median "${walls[standard]}")
t_flushed=$(median "${walls[flushed]}")
printf '%-58s %6s ms\n' "launcher: download, verify, unpack, flush, record" "$t_ours" \
  "curl -o, sha256sum, bsdtar -xf for each (median of $runs)" "$t_standard" \
  "the same, then sync -f" "$t_flushed"
awk -v o="$t_ours" -v s="$t_standard" -v f="$t_flushed" 'BEGIN {
  r = o / s
  printf "ratio vs the standard tools: %.2fx (%s, at most 0.80x)\n", r, (r <= 0.8) ? "target met" : "TARGET MISSED"
  printf "ratio vs the standard tools + sync -f (both flushed to disk): %.2fx\n", o / f
}'
