#!/usr/bin/env bash
# Installing a component against the standard tools, on the same archives in
# the same run, for two trees: a real Java runtime (large files) and the
# machine's /usr/share/doc (thousands of small files). Each tree is packed as
# a tar.gz, timed against `bsdtar -xf` and `tar -xzf`, and as a ZIP, timed
# against `bsdtar -xf` and `unzip -q`.
# Prints median wall times, the median and spread of the paired ratios (run i
# of ours over run i of the tool), CPU times and peak memory (from
# /usr/bin/time -v). Targets: on 4 cores or more the runtime at most 0.65x
# bsdtar as a tar.gz and 0.50x as a ZIP, /usr/share/doc at most 0.75x and
# 0.60x; on fewer cores each at most 1.0x; peak RSS under 40 MiB. Our install flushes what it unpacked to the disk before it counts
# as installed; the tools do not, so each tree is also timed as `bsdtar -xf`
# followed by `sync -f` on its output: the same work, and the difference to
# plain bsdtar is what the flush costs on that tree.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/bench/support.bash"
find_built bench/installer/vdk_install_archive
installer="$build/bench/installer/vdk_install_archive"
runs="${BENCH_RUNS:-5}"
find_java_runtime
docs=/usr/share/doc
[ -d "$docs" ] || { echo "no $docs to pack" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vdk-bench-installer-XXXXXX")"
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# pack LABEL TREE: LABEL.tar.gz and LABEL.zip of TREE, named by its last component.
pack() {
  local label="$1" tree="$2" name
  name="$(basename "$tree")"
  tar -C "$(dirname "$tree")" --ignore-failed-read -czf "$work/$label.tar.gz" "$name" 2>/dev/null
  (cd "$(dirname "$tree")" && zip -q -r -y "$work/$label.zip" "$name" 2>/dev/null) || [ -s "$work/$label.zip" ]
  printf 'tree %s: %s unpacked, %s entries; tar.gz %s, zip %s\n' "$tree" \
    "$(du -sh "$tree" 2>/dev/null | cut -f1)" "$(find "$tree" 2>/dev/null | wc -l)" \
    "$(du -h "$work/$label.tar.gz" | cut -f1)" "$(du -h "$work/$label.zip" | cut -f1)"
}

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
# moment of the machine falls on all of them alike; stores every wall time,
# the median time and CPU time and the largest peak memory per command label.
declare -A seconds peak cpu walls
measure() {
  local labels=("$@") label i wall kib used
  declare -A cpus
  for label in "${labels[@]}"; do walls[$label]=""; cpus[$label]=""; peak[$label]=""; done
  for ((i = 0; i < runs; i++)); do
    for label in "${labels[@]}"; do
      read -r wall kib used <<<"$(eval "timed ${commands[$label]}")"
      walls[$label]+="$wall "
      cpus[$label]+="$used"$'\n'
      if [ -z "${peak[$label]}" ] || [ "$kib" -gt "${peak[$label]}" ]; then peak[$label]="$kib"; fi
    done
  done
  for label in "${labels[@]}"; do
    seconds[$label]="$(printf '%s\n' ${walls[$label]} | median)"
    cpu[$label]="$(printf '%s' "${cpus[$label]}" | median)"
  done
}

# Paired ratios of two labels' runs: "median min max".
paired() {
  paste <(printf '%s\n' ${walls[$1]}) <(printf '%s\n' ${walls[$2]}) |
    awk '{print ($2 > 0) ? $1 / $2 : 0}' | sort -n |
    awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.2f %.2f %.2f", m, a[1], a[NR]}'
}
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN {print (r <= limit) ? "target met" : "TARGET MISSED"}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
report() {
  local title="$1" ours="$2" peer="$3" other="$4" durable="$5" goal="$6"
  local r_peer r_other low high
  read -r r_peer low high <<<"$(paired "$ours" "$peer")"
  printf '%s install: %ss (median of %s); %s %ss, %s %ss\n' "$title" "${seconds[$ours]}" "$runs" \
    "${peer##*-}" "${seconds[$peer]}" "${other##*-}" "${seconds[$other]}"
  printf '  ratio vs %s: %sx, paired runs %s-%sx (%s, at most %sx on %s cores)\n' "${peer##*-}" "$r_peer" "$low" \
    "$high" "$(verdict "$r_peer" "$goal")" "$goal" "$cores"
  read -r r_other low high <<<"$(paired "$ours" "$other")"
  printf '  ratio vs %s: %sx, paired runs %s-%sx\n' "${other##*-}" "$r_other" "$low" "$high"
  read -r r_other low high <<<"$(paired "$ours" "$durable")"
  printf '  ratio vs bsdtar + sync -f (both flushed to disk): %sx, paired runs %s-%sx; the flush costs %ss\n' \
    "$r_other" "$low" "$high" "$(awk -v a="${seconds[$durable]}" -v b="${seconds[$peer]}" 'BEGIN {printf "%.2f", a - b}')"
  printf '  CPU seconds (user+system; wall times mean little on a busy machine): %s, %s %s, %s %s\n' \
    "${cpu[$ours]}" "${peer##*-}" "${cpu[$peer]}" "${other##*-}" "${cpu[$other]}"
  printf '  peak RSS: %s MiB (%s, under 40 MiB); %s %s MiB, %s %s MiB\n' "$(mib "${peak[$ours]}")" \
    "$(verdict "$(mib "${peak[$ours]}")" 39.999)" "${peer##*-}" "$(mib "${peak[$peer]}")" \
    "${other##*-}" "$(mib "${peak[$other]}")"
}

# The goals: on 4 cores or more each install well under bsdtar's time, on
# fewer at most bsdtar's.
cores="$(nproc)"
declare -A goals=([runtime-targz]=0.65 [runtime-zip]=0.50 [docs-targz]=0.75 [docs-zip]=0.60)
goal() { if [ "$cores" -ge 4 ]; then echo "${goals[$1]}"; else echo 1.00; fi; }

declare -A commands
for label in runtime docs; do
  tree="$runtime"
  [ "$label" = docs ] && tree="$docs"
  pack "$label" "$tree"
  commands=(
    [$label-targz-vdk]="\"$installer\" \"$work/$label.tar.gz\" \"$work/out/component\""
    [$label-targz-bsdtar]="bsdtar -xf \"$work/$label.tar.gz\" -C \"$work/out\""
    [$label-targz-tar]="tar -xzf \"$work/$label.tar.gz\" -C \"$work/out\""
    [$label-targz-synced]="sh -c 'bsdtar -xf \"\$0\" -C \"\$1\" && sync -f \"\$1\"' \"$work/$label.tar.gz\" \"$work/out\""
    [$label-zip-vdk]="\"$installer\" \"$work/$label.zip\" \"$work/out/component\""
    [$label-zip-bsdtar]="bsdtar -xf \"$work/$label.zip\" -C \"$work/out\""
    [$label-zip-unzip]="unzip -q \"$work/$label.zip\" -d \"$work/out\""
    [$label-zip-synced]="sh -c 'bsdtar -xf \"\$0\" -C \"\$1\" && sync -f \"\$1\"' \"$work/$label.zip\" \"$work/out\""
  )
  measure "$label-targz-vdk" "$label-targz-bsdtar" "$label-targz-tar" "$label-targz-synced"
  measure "$label-zip-vdk" "$label-zip-bsdtar" "$label-zip-unzip" "$label-zip-synced"
  report "$label tar.gz" "$label-targz-vdk" "$label-targz-bsdtar" "$label-targz-tar" "$label-targz-synced" \
    "$(goal "$label-targz")"
  report "$label ZIP" "$label-zip-vdk" "$label-zip-bsdtar" "$label-zip-unzip" "$label-zip-synced" "$(goal "$label-zip")"
done
