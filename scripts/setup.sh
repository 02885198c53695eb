#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, only when
# missing), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
install_missing g++ cmake ninja-build pkg-config qt6-base-dev libqt6opengl6-dev libgl-dev libgsl-dev \
                libgtest-dev clang libclang-rt-14-dev xvfb xauth

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$jobs"
