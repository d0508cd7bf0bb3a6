#!/usr/bin/env bash
# How long placing an install in a staged rollout takes (its bucket for a
# candidate version). Target: a few microseconds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
source "$here/support.bash"
find_built bench/vdk_bench_rollout_bucket
"$build/bench/vdk_bench_rollout_bucket" "${COUNT:-200000}"
