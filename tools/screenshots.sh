#!/usr/bin/env bash
# Regenerates docs/screenshots/ from the window tests: each state the tests
# check by pixels (spinner, half-filled bar, error view) is saved as PNG.
# Builds first; needs what scripts/install-deps installs (Xvfb, x11 tools).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target vdk_tests
VDK_SCREENSHOT_DIR="$PWD/docs/screenshots" ./build/tests/vdk_tests --gtest_filter='*LauncherWindow*' --gtest_brief=1
ls -l docs/screenshots
