#!/usr/bin/env bash
# Renders the product logo's source, assets/logo.svg, into the 256x256 RGBA PNG
# that the launcher embeds (window icon, desktop icon). Run it after editing the
# SVG and commit both files; the build never renders anything itself.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert --width 256 --height 256 --format png assets/logo.svg --output assets/logo.png
