#!/usr/bin/env bash
# Builds the installer (release) and runs it with the flags given.
#   ./run.sh [installer flags]     e.g. ./run.sh -shots /tmp/pics
#   ./run.sh --demo                the offline demo port (see README)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"

if [ "${1:-}" = "--demo" ]; then
  shift
  exec demo/run-demo.sh "$@"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF >/dev/null
cmake --build build --target vessora-installer
exec build/vessora-installer "$@"
