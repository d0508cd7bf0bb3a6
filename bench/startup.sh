#!/usr/bin/env bash
# Start-up overhead of an up-to-date launcher: the time from exec to the
# application's start, minus the fixed pauses the flow holds on purpose
# ("All components up to date." 300 ms, "Starting application..." 300 ms),
# against a loopback update server; and the launcher's peak RSS.
# Measured for the launcher as built and as shipped (stripped): the launcher
# digests its own file on every start, so the file's size counts.
# Medians of several runs. Target: under 50 ms of overhead.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-build}"
[[ "$build_dir" = /* ]] || build_dir="$source_dir/$build_dir"
launcher="$build_dir/vellora-vdk-client"
runs="${RUNS:-7}"
fixed_pauses_ms=600

[ -x "$launcher" ] || { echo "startup: build the launcher first ($launcher)"; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

srv="$work/srv"
record="$work/app-started"
mkdir -p "$srv/components" "$srv/launcher" "$work/app"

# The application: notes the moment it runs and ends.
cat > "$work/app/vellora-vdk-client" <<SCRIPT
#!/bin/sh
date +%s%N > "$record.tmp" && mv "$record.tmp" "$record"
SCRIPT
chmod 0755 "$work/app/vellora-vdk-client"
(cd "$work/app" && zip -q -X "$srv/components/app.zip" vellora-vdk-client)
head -c 200000 /dev/urandom > "$srv/components/electron-backend.jar"

digest() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
cat > "$srv/version.json" <<JSON
{"version": "1.0.0", "platforms": {"linux-x64": {"components": [
 {"id": "backend", "version": "1", "url": "components/electron-backend.jar",
  "sha256": "$(digest "$srv/components/electron-backend.jar")",
  "size": $(size "$srv/components/electron-backend.jar"), "type": "file",
  "destination": "java/electron-backend.jar"},
 {"id": "app", "version": "1", "url": "components/app.zip",
  "sha256": "$(digest "$srv/components/app.zip")", "size": $(size "$srv/components/app.zip"),
  "type": "archive", "destination": "app"}]}}}
JSON

# The loopback server ends when its standard input closes.
mkfifo "$work/server-in"
python3 "$source_dir/tests/support/http_server.py" --root "$srv" < "$work/server-in" > "$work/server-out" &
server_pid=$!
exec 3>"$work/server-in"
for _ in $(seq 100); do grep -q '^PORT ' "$work/server-out" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^PORT //p' "$work/server-out")"
[ -n "$port" ] || { echo "startup: the loopback server did not start"; exit 1; }

start() {  # HOME, then the command
  local home="$1"; shift
  (cd "$work" && timeout 60 env -i HOME="$home" PATH=/usr/bin:/bin \
    VDK_UPDATE_URL="http://127.0.0.1:$port" "$@")
}
wait_for_app() {
  for _ in $(seq 500); do [ -s "$record" ] && return 0; sleep 0.01; done
  echo "startup: the application was not started"; exit 1
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
now_ns() { date +%s%N; }

# What the measuring itself costs: the same wrappers starting the
# application directly.
baseline=()
for _ in $(seq "$runs"); do
  rm -f "$record"
  t0="$(now_ns)"
  start "$work" /usr/bin/time -f %M -o "$work/rss" "$work/app/vellora-vdk-client"
  wait_for_app
  baseline+=($(( ($(cat "$record") - t0) / 1000000 )))
done
base_ms="$(median "${baseline[@]}")"

measure() {  # name, launcher file
  local name="$1" file="$2" home="$work/home-$1"
  mkdir -p "$home" "$work/dl-$1"
  cp "$file" "$srv/launcher/vellora-vdk-client"
  cat > "$srv/launcher-version.json" <<JSON
{"version": "2026.0.8", "platforms": {"linux-x64": {"url": "launcher/vellora-vdk-client",
 "sha256": "$(digest "$file")", "size": $(size "$file")}}}
JSON
  # First start: installs the launcher and the components.
  cp "$file" "$work/dl-$1/vellora-vdk-client"
  rm -f "$record"
  start "$home" "$work/dl-$1/vellora-vdk-client" 2>"$work/first.err"
  wait_for_app
  local installed="$home/.local/bin/vellora-vdk-client" overheads=() peak_kb=0 rss t0
  for _ in $(seq "$runs"); do
    rm -f "$record"
    t0="$(now_ns)"
    start "$home" /usr/bin/time -f %M -o "$work/rss" "$installed" 2>"$work/run.err"
    wait_for_app
    overheads+=($(( ($(cat "$record") - t0) / 1000000 - fixed_pauses_ms - base_ms )))
    rss="$(tail -n1 "$work/rss")"
    [ "$rss" -gt "$peak_kb" ] && peak_kb="$rss"
    [ -s "$work/run.err" ] && { echo "startup: the launcher complained:"; cat "$work/run.err"; exit 1; }
  done
  printf '  %-9s %6s KiB file: overhead median %4s ms (runs: %s), peak RSS %s KiB\n' \
    "$name" "$(( $(size "$file") / 1024 ))" "$(median "${overheads[@]}")" "${overheads[*]}" "$peak_kb"
}

echo "up-to-date start: exec to application start, minus ${fixed_pauses_ms} ms of fixed pauses"
echo "and ${base_ms} ms of measuring (the same wrappers starting the application directly);"
echo "target < 50 ms, ${runs} runs each:"
measure built "$launcher"
strip -o "$work/stripped" "$launcher"
measure stripped "$work/stripped"
