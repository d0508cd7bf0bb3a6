#!/usr/bin/env bash
# Download+verify of a generated file from a loopback server: the launcher's
# downloader against `curl -s -o FILE URL` alone and against curl followed by
# `openssl dgst -sha256`, in the same run, as medians of several runs, with
# the peak resident memory of each. Then the same download installed as a
# file component is (moved into place and flushed to the disk) against
# `curl -o` followed by `sync -f`.
# Environment: BUILD_DIR (default build), BENCH_SIZE_MIB (default 1024),
# BENCH_RUNS (default 5), BENCH_TMP (default: a folder under BUILD_DIR).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
repo="$root"
source "$root/bench/support.bash"
build="$root/${BUILD_DIR:-build}"
driver="$build/bench/vdk_bench_download"
size_mib="${BENCH_SIZE_MIB:-1024}"
runs="${BENCH_RUNS:-5}"
[ -x "$driver" ] || { echo "missing $driver (run make build)"; exit 1; }

# On disk, not in /tmp: two copies of the input would not fit a small tmpfs.
work="$(mktemp -d "${BENCH_TMP:-$build}/download-bench.XXXXXX")"
cleanup() {
  stop_test_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
echo "generating ${size_mib} MiB of input..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/payload.bin"
digest="$(openssl dgst -sha256 -r "$work/www/payload.bin" | cut -d' ' -f1)"

start_test_server "$work" "$work/www"
url="http://127.0.0.1:$port/payload.bin"

# Runs one command under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  rm -f "$work/out/file" "$work/out/installed"
  sync -f "$work/out"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null
  end=$(date +%s%N)
  local rss
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$(( (end - start) / 1000000 )) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A times rss
for name in curl curl_openssl launcher curl_sync installed; do times[$name]=""; rss[$name]=""; done
for run in $(seq "$runs"); do
  # Interleaved, so a slow spell of the machine hits every contender alike.
  read -r t r < <(measure curl -s -o "$work/out/file" "$url")
  times[curl]+="$t "; rss[curl]+="$r "
  read -r t r < <(measure sh -c "curl -s -o '$work/out/file' '$url' && openssl dgst -sha256 '$work/out/file'")
  times[curl_openssl]+="$t "; rss[curl_openssl]+="$r "
  read -r t r < <(measure "$driver" "$url" "$work/out/file" "$digest")
  times[launcher]+="$t "; rss[launcher]+="$r "
  read -r t r < <(measure sh -c "curl -s -o '$work/out/file' '$url' && sync -f '$work/out/file'")
  times[curl_sync]+="$t "; rss[curl_sync]+="$r "
  read -r t r < <(measure "$driver" "$url" "$work/out/file" "$digest" "$work/out/installed")
  times[installed]+="$t "; rss[installed]+="$r "
done

med() { tr ' ' '\n' <<< "$1" | grep -v '^$' | median; }
max() { tr ' ' '\n' <<< "$1" | grep -v '^$' | sort -n | tail -1; }
t_curl=$(med "${times[curl]}")
t_both=$(med "${times[curl_openssl]}")
t_launcher=$(med "${times[launcher]}")
t_curl_sync=$(med "${times[curl_sync]}")
t_installed=$(med "${times[installed]}")

printf '%-34s %8s %12s\n' "download of ${size_mib} MiB (median of $runs)" "ms" "peak RSS"
printf '%-34s %8d %9d KiB\n' "curl -s -o FILE" "$t_curl" "$(max "${rss[curl]}")"
printf '%-34s %8d %9d KiB\n' "curl -s -o FILE && openssl dgst" "$t_both" "$(max "${rss[curl_openssl]}")"
printf '%-34s %8d %9d KiB\n' "launcher download+verify" "$t_launcher" "$(max "${rss[launcher]}")"
printf '%-34s %8d %9d KiB\n' "curl -s -o FILE && sync -f" "$t_curl_sync" "$(max "${rss[curl_sync]}")"
printf '%-34s %8d %9d KiB\n' "launcher, installed and flushed" "$t_installed" "$(max "${rss[installed]}")"
awk -v l="$t_launcher" -v c="$t_curl" -v b="$t_both" 'BEGIN {
  printf "ratio launcher / curl -o:             %.2fx (target <= 1.25x)\n", l / c
  printf "ratio launcher / curl && openssl:     %.2fx (target < 1x)\n", l / b
  printf "ratio curl && openssl / curl -o:      %.2fx\n", b / c
}'
awk -v i="$t_installed" -v c="$t_curl" -v s="$t_curl_sync" 'BEGIN {
  r = i / c
  printf "ratio installed and flushed / curl -o: %.2fx (%s, at most 1.10x)\n", r, (r <= 1.1) ? "target met" : "TARGET MISSED"
  printf "ratio installed and flushed / curl -o && sync -f: %.2fx\n", i / s
}'
launcher_rss=$(max "${rss[launcher]}")
echo "launcher peak RSS: $((launcher_rss / 1024)) MiB (target < 40 MiB)"
