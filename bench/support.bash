# Shared by the bench scripts (sourced, not run by bench/run).

# Sets `build` to the build folder (BUILD_DIR, default build, below the
# checkout `repo` when relative) and fails unless every PROGRAM, a path below
# it, has been built.
find_built() {
  build="${BUILD_DIR:-build}"
  [[ "$build" = /* ]] || build="$repo/$build"
  local program
  for program in "$@"; do
    [ -x "$build/$program" ] || { echo "missing $build/$program: run make build first" >&2; return 1; }
  done
}

# Sets `work` to a fresh folder NAME.XXXXXX below BENCH_TMP (default: the
# build folder, on disk, since unpacked trees would not fit a small tmpfs),
# removed, with the test server stopped, when the script ends.
make_work_folder() {
  work="$(mktemp -d "${BENCH_TMP:-$build}/$1.XXXXXX")"
  trap 'stop_test_server; chmod -R u+rwx "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
}

# Sets `runtime` to the Java runtime the benchmarks pack, or fails.
find_java_runtime() {
  runtime=""
  local candidate
  for candidate in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-1.17.0-openjdk-amd64; do
    if [ -x "$candidate/bin/java" ]; then runtime="$(readlink -f "$candidate")"; return 0; fi
  done
  echo "no Java runtime under /usr/lib/jvm (scripts/install-deps installs one)" >&2
  return 1
}

# start_test_server WORK ROOT [ARGS...]: the loopback test server serving
# ROOT, its files in WORK; sets `server_pid` and `port`. It lives as long as
# descriptor 3 (its standard input) stays open; stop_test_server ends it.
start_test_server() {
  local work="$1" root="$2"
  shift 2
  mkfifo "$work/server-in"
  python3 "$repo/tests/support/http_server.py" --root "$root" "$@" < "$work/server-in" > "$work/server-out" &
  server_pid=$!
  exec 3> "$work/server-in"
  for _ in $(seq 100); do
    grep -q '^PORT ' "$work/server-out" 2>/dev/null && break
    sleep 0.1
  done
  port="$(sed -n 's/^PORT //p' "$work/server-out")"
  [ -n "$port" ] || { echo "test server did not start" >&2; return 1; }
}

stop_test_server() {
  exec 3>&- 2>/dev/null || true
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
