#!/usr/bin/env bash
# Deflate64 decoding against zlib inflate on the same payload: real files
# (the system's shared libraries and documentation), packed once with
# Deflate64 and once with Deflate by 7zz at the same level.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# About 32 MB of mixed binaries and text, the same bytes on every run of a machine.
(tar -cf - -C /usr lib/x86_64-linux-gnu share/doc 2>/dev/null || true) | head -c $((32 * 1024 * 1024)) > "$work/payload.bin"
(cd "$work" && timeout 600 7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=5 d64.zip payload.bin \
  && timeout 600 7zz a -bd -bso0 -tzip -mm=Deflate -mx=5 d8.zip payload.bin)
"$build/bench/deflate64/vdk_bench_deflate64" "$work/d64.zip" "$work/d8.zip"
