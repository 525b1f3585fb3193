#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build). Extra arguments go to cmake.
# Development builds treat warnings as errors (a plain cmake build does not); pass
# -DVELMORA_WERROR=OFF to turn that off.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build_dir" -G Ninja -DVELMORA_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
