#!/usr/bin/env bash
# Installing a component against the standard tools, on the same archives in
# the same run: a tar.gz of a real Java runtime against `bsdtar -xf` and
# `tar -xzf`, a ZIP of the same tree against `bsdtar -xf` and `unzip -q`.
# Prints median wall times, ratios and peak memory (from /usr/bin/time -v).
# Targets: each install at most 1.0x bsdtar, peak RSS under 40 MiB.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$repo/$build"
installer="$build/bench/installer/vdk_install_archive"
runs="${BENCH_RUNS:-5}"
[ -x "$installer" ] || { echo "missing $installer: run make build first" >&2; exit 1; }

tree=""
for candidate in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-1.17.0-openjdk-amd64; do
  if [ -x "$candidate/bin/java" ]; then tree="$(readlink -f "$candidate")"; break; fi
done
[ -n "$tree" ] || { echo "no Java runtime under /usr/lib/jvm (scripts/install-deps installs one)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vdk-bench-installer-XXXXXX")"
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

name="$(basename "$tree")"
tar -C "$(dirname "$tree")" -czf "$work/runtime.tar.gz" "$name"
(cd "$(dirname "$tree")" && zip -q -r -y "$work/runtime.zip" "$name")
printf 'tree %s: %s unpacked, %s files; tar.gz %s, zip %s\n' "$tree" \
  "$(du -sh "$tree" | cut -f1)" "$(find "$tree" | wc -l)" \
  "$(du -h "$work/runtime.tar.gz" | cut -f1)" "$(du -h "$work/runtime.zip" | cut -f1)"

# One timed run into a fresh folder: prints "seconds peak_kib cpu_seconds".
timed() {
  local out="$work/out"
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2; return 1; }
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$work/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs every command of the group `runs` times, interleaved so that a busy
# moment of the machine falls on all of them alike; stores median time and
# largest peak memory per command label.
declare -A seconds peak cpu
measure() {
  local labels=("$@") label i wall kib used
  declare -A times cpus
  for ((i = 0; i < runs; i++)); do
    for label in "${labels[@]}"; do
      read -r wall kib used <<<"$(eval "timed ${commands[$label]}")"
      times[$label]+="$wall"$'\n'
      cpus[$label]+="$used"$'\n'
      if [ -z "${peak[$label]:-}" ] || [ "$kib" -gt "${peak[$label]}" ]; then peak[$label]="$kib"; fi
    done
  done
  for label in "${labels[@]}"; do
    seconds[$label]="$(printf '%s' "${times[$label]}" | median)"
    cpu[$label]="$(printf '%s' "${cpus[$label]}" | median)"
  done
}

declare -A commands=(
  [vdk-targz]="\"$installer\" \"$work/runtime.tar.gz\" \"$work/out/component\""
  [bsdtar-targz]="bsdtar -xf \"$work/runtime.tar.gz\" -C \"$work/out\""
  [tar-targz]="tar -xzf \"$work/runtime.tar.gz\" -C \"$work/out\""
  [vdk-zip]="\"$installer\" \"$work/runtime.zip\" \"$work/out/component\""
  [bsdtar-zip]="bsdtar -xf \"$work/runtime.zip\" -C \"$work/out\""
  [unzip-zip]="unzip -q \"$work/runtime.zip\" -d \"$work/out\""
)
measure vdk-targz bsdtar-targz tar-targz
measure vdk-zip bsdtar-zip unzip-zip

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN {print (r <= limit) ? "target met" : "TARGET MISSED"}'; }
report() {
  local format="$1" ours="$2" peer="$3" other="$4"
  local r_peer r_other mib
  r_peer="$(ratio "${seconds[$ours]}" "${seconds[$peer]}")"
  r_other="$(ratio "${seconds[$ours]}" "${seconds[$other]}")"
  mib="$(awk -v k="${peak[$ours]}" 'BEGIN {printf "%.1f", k / 1024}')"
  printf '%s install: %ss (median of %s); %s %ss, %s %ss\n' "$format" "${seconds[$ours]}" "$runs" \
    "${peer%%-*}" "${seconds[$peer]}" "${other%%-*}" "${seconds[$other]}"
  printf '  ratio vs %s: %sx (%s, at most 1.00x)\n' "${peer%%-*}" "$r_peer" "$(verdict "$r_peer" 1.0)"
  printf '  ratio vs %s: %sx\n' "${other%%-*}" "$r_other"
  printf '  CPU seconds (user+system; wall times mean little on a busy machine): %s, %s %s, %s %s\n' \
    "${cpu[$ours]}" "${peer%%-*}" "${cpu[$peer]}" "${other%%-*}" "${cpu[$other]}"
  printf '  peak RSS: %s MiB (%s, under 40 MiB); %s %s MiB, %s %s MiB\n' "$mib" \
    "$(verdict "$mib" 39.999)" "${peer%%-*}" "$(awk -v k="${peak[$peer]}" 'BEGIN {printf "%.1f", k / 1024}')" \
    "${other%%-*}" "$(awk -v k="${peak[$other]}" 'BEGIN {printf "%.1f", k / 1024}')"
}
report "tar.gz" vdk-targz bsdtar-targz tar-targz
report "ZIP" vdk-zip bsdtar-zip unzip-zip
