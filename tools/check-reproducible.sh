#!/usr/bin/env bash
# Builds the launcher of one commit (default HEAD) twice, in two temporary
# folders of different names and depths, and compares the two
# vellora-vdk-client files byte for byte. Exit status 0 and the common SHA-256
# when they are identical: the digest anyone can reproduce from that commit
# and compare with the one published in launcher-version.json.
# Usage: tools/check-reproducible.sh [commit] [-- extra cmake arguments]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
jobs=${JOBS:-$(nproc)}

# A compiler cache may hand back objects made under other options (ccache does
# not hash the old half of a prefix map); both builds compile everything.
export CCACHE_DISABLE=1

work=$(mktemp -d "${TMPDIR:-/tmp}/vdk-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

build_in() {
  local dir=$1
  shift
  mkdir -p "$dir/src"
  git -C "$top" archive --format=tar "$commit" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVDK_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir/build" -j "$jobs" --target vellora-vdk-client >/dev/null
}

echo "Building $(git -C "$top" rev-parse --short "$commit") in two folders..."
build_in "$work/a" "$@"
build_in "$work/second/deeper/b" "$@"

first=$work/a/build/vellora-vdk-client
second=$work/second/deeper/b/build/vellora-vdk-client
if cmp -s "$first" "$second"; then
  echo "identical: $(sha256sum "$first" | cut -d' ' -f1)  vellora-vdk-client"
else
  echo "the two builds differ:" >&2
  cmp "$first" "$second" | head -n 5 >&2 || true
  exit 1
fi
