#!/usr/bin/env bash
# Installs what is missing, configures the build folder and builds the given targets (all without
# any), the same way for every script, so that one script's build never reconfigures another's:
#   scripts/build.sh [target...]
# QUORNVALE_BUILD_DIR names the build folder (default build); QUORNVALE_CMAKE_ARGS adds options.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
build=${QUORNVALE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORNVALE_BENCHMARKS=ON ${QUORNVALE_CMAKE_ARGS:-} >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
