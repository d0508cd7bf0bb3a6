#!/usr/bin/env bash
# make demo: publishes a small demo release with vdk-release, serves it on
# 127.0.0.1 (slowed down so each step can be watched) and runs the launcher
# against it with HOME in build/demo/home: a window where there is a display,
# headless otherwise. Your real home is never touched. Run it twice to see an
# up-to-date start.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
demo=$build/demo
home=$demo/home
release=$demo/release
launcher=$build/vellora-vdk-client
root=$home/.vellora-vdk-client

python3 "$top/tools/demo/make_components.py" "$demo/components"
"$build/tools/vdk-release/vdk-release" --release 1.0.0 --out "$release" \
  --release-notes "Demo release" \
  -c "id=jre,file=$demo/components/jre.tar.gz,destination=jre" \
  -c "id=backend,file=$demo/components/backend.jar,destination=java/electron-backend.jar" \
  -c "id=app,file=$demo/components/app.zip,destination=app" \
  -c "id=ui,file=$demo/components/ui.zip,destination=ui" \
  --launcher "$launcher" --launcher-url vellora-vdk-client

rm -f "$demo/port" "$demo/requests.txt"
python3 "$top/tools/demo/serve.py" "$release" --port-file "$demo/port" \
  --rate "${DEMO_RATE:-4000000}" --max-seconds 300 --request-log "$demo/requests.txt" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(cat "$demo/port")

mkdir -p "$home"
rm -f "$root/demo-app-output.txt"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Starting the launcher in a window (HOME=$home)"
  display_env=()
else
  echo "== Starting the launcher headless: no display (HOME=$home)"
  display_env=(-u DISPLAY -u WAYLAND_DISPLAY)
fi
env "${display_env[@]}" HOME="$home" VDK_UPDATE_URL="http://127.0.0.1:$port" \
  timeout 300 "$launcher" || echo "(the launcher ended with status $?)"

# The application starts just before the launcher exits; give it a moment.
for _ in $(seq 50); do [ -s "$root/demo-app-output.txt" ] && break; sleep 0.1; done

echo
# Everything but the two manifests is a download.
downloads=$(grep -v -x -e /version.json -e /launcher-version.json "$demo/requests.txt" 2>/dev/null || true)
if [ -z "$downloads" ] && grep -q -x /version.json "$demo/requests.txt" 2>/dev/null; then
  echo "== Nothing was downloaded: every component was up to date."
elif [ -z "$downloads" ]; then
  echo "== Nothing was downloaded: the launcher did not fetch the release manifest."
else
  echo "== Downloaded $(printf '%s\n' "$downloads" | wc -l) file(s):"
  printf '%s\n' "$downloads" | sed 's/^/  /'
fi
echo
echo "== Installed under $root"
(cd "$root" && find . -maxdepth 2 -not -path './temp/*' | sort | sed 's/^/  /')
echo
echo "== The launcher itself: $home/.local/bin/vellora-vdk-client"
echo "== Desktop entry:       $home/.local/share/applications/vellora-vdk-client.desktop"
echo
echo "== state.json"
cat "$root/state.json" 2>/dev/null && echo || echo "  (none)"
echo
echo "== launcher.log"
sed 's/^/  /' "$root/launcher.log" 2>/dev/null || true
echo
echo "== The demo application's output"
if [ -s "$root/demo-app-output.txt" ]; then
  sed 's/^/  /' "$root/demo-app-output.txt"
else
  echo "  (the application did not start; see the log above)"
fi
echo
echo "Run 'make demo' again to see an up-to-date start; 'rm -rf $demo' to start over."
