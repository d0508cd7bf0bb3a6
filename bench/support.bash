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

# start_service WORK NAME COMMAND...: COMMAND, a loopback server that prints
# "PORT <n>" and lives as long as its standard input stays open, its files
# WORK/NAME-in and WORK/NAME-out; sets `service_pid`, `service_port` and
# `service_fd` (the descriptor holding its input open).
start_service() {
  local work="$1" name="$2"
  shift 2
  rm -f "$work/$name-in" && mkfifo "$work/$name-in"
  "$@" < "$work/$name-in" > "$work/$name-out" &
  service_pid=$!
  exec {service_fd}> "$work/$name-in"
  for _ in $(seq 100); do
    grep -q '^PORT ' "$work/$name-out" 2>/dev/null && break
    sleep 0.1
  done
  service_port="$(sed -n 's/^PORT //p' "$work/$name-out")"
  [ -n "$service_port" ] || { echo "$name did not start" >&2; return 1; }
}

stop_service() {  # PID FD: closes its input and waits for it
  local fd="${2:-}"
  if [ -n "$fd" ]; then exec {fd}>&-; fi
  if [ -n "${1:-}" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

# start_test_server WORK ROOT [ARGS...]: the loopback test server serving
# ROOT, its files in WORK; sets `server_pid` and `port`. stop_test_server
# ends it.
start_test_server() {
  local work="$1" root="$2"
  shift 2
  start_service "$work" server python3 "$repo/tests/support/http_server.py" --root "$root" "$@"
  server_pid=$service_pid server_fd=$service_fd port=$service_port
}

stop_test_server() {
  stop_link_shaper
  stop_service "${server_pid:-}" "${server_fd:-}"
  server_pid="" server_fd=""
}

# The links the benches measure over, as RATE:RTT (Mbit/s and ms, RTT 0 for
# no added delay) or "loopback": BENCH_LINKS, by default loopback, 100 Mbit/s
# with 20 ms RTT, and 10 Mbit/s.
bench_links() { echo "${BENCH_LINKS:-loopback 100:20 10:0}"; }

# use_link WORK LINK RUNS: the next requests go over LINK to the test server
# (its `port`), through bench/link_shaper.py unless LINK is loopback. Sets
# `link_port` (the port to ask), `link_name` (for the tables) and
# `link_runs`: RUNS, or BENCH_SLOW_RUNS (default 1) on a link under
# 50 Mbit/s, where every run takes many seconds.
use_link() {
  local work="$1" link="$2"
  stop_link_shaper
  link_runs="$3"
  if [ "$link" = loopback ]; then
    link_port="$port" link_name="loopback"
    return 0
  fi
  local rate="${link%%:*}" rtt="${link#*:}"
  link_name="$rate Mbit/s"
  [ "$rtt" = 0 ] || link_name+=", $rtt ms RTT"
  [ "$rate" -ge 50 ] || link_runs="${BENCH_SLOW_RUNS:-1}"
  start_service "$work" shaper python3 "$repo/bench/link_shaper.py" --upstream "$port" \
    --rate "${rate}e6" --rtt "$rtt"
  shaper_pid=$service_pid shaper_fd=$service_fd link_port=$service_port
}

stop_link_shaper() {
  stop_service "${shaper_pid:-}" "${shaper_fd:-}"
  shaper_pid="" shaper_fd=""
}

# log_span LOG: the milliseconds launcher.log spends on its last batch, from
# its first "Pending" line to its last line telling a component installed or
# updated: without the launcher's start, manifest and fixed pauses.
log_span() {
  python3 - "$1" <<'PY'
import datetime, re, sys
pending = re.compile(r": Pending \S+ ")
done = re.compile(r": (Installed \S+ in [0-9.]+ s|Updated \S+ (by delta|differentially))")
moment = lambda stamp: datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ")
start = end = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    stamp, _, text = line.partition(" ")
    if pending.search(text) and (start is None or end is not None):  # a batch begins
        start, end = moment(stamp), None
    elif done.search(text):
        end = moment(stamp)
if start is None or end is None or end < start:
    sys.exit(f"no Pending and Installed/Updated lines in {sys.argv[1]}")
print(round((end - start).total_seconds() * 1000))
PY
}

# wire_ms URL...: the milliseconds curl takes to fetch the URLs one after
# the other on one connection, throwing the bodies away: the time the same
# bytes need on the link, with nothing else done.
wire_ms() {
  local args=() url
  for url in "$@"; do args+=(-o /dev/null "$url"); done
  curl -s --fail -w '%{time_total}\n' "${args[@]}" | awk '{s += $1} END {printf "%d\n", s * 1000 + 0.5}'
}

# median of the numbers on standard input, one a line
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
