#!/usr/bin/env bash
# Renders the browser remote's icon (web/remote/icon.svg) to the committed
# 1024×1024 RGBA PNG that "/icon.png" serves. Run again after changing the
# drawing; the build never runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert --width 1024 --height 1024 --format png web/remote/icon.svg -o web/remote/icon.png
