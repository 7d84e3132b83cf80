#!/usr/bin/env bash
# Main job: set-up, an optimised build and the installation of what the suite
# has so far (the libraries), into PREFIX (default: ./stage).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${ORVO_SKIP_SETUP:-}" ] || bash scripts/setup.sh
prefix=${PREFIX:-$PWD/stage}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" >/dev/null
echo "Installed into $prefix:"
find "$prefix" -type f -o -type l | sed "s|^$prefix/|  |" | sort
echo "The desktop programs are not built yet: the libraries are ready to be linked and loaded."
