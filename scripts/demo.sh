#!/usr/bin/env bash
# Sets everything up and runs the main job on a generated example: a sphere
# scan with a hole is repaired and written as a closed triangle mesh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${1:-out}
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen build/cli/voxmend-cli demo --plugin build/plugin/libvoxmend.so --out "$out"
