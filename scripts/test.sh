#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against real local services.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=${QUORNVALE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORNVALE_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"

eval "$(scripts/audio-server.sh start)"
trap 'scripts/audio-server.sh stop' EXIT

# Tests that share a real service hold a resource lock, so the rest can run side by side.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$(nproc)"

# The readers of outside input under libFuzzer, briefly, so that a regression shows here.
QUORNVALE_FUZZ_BUILD_DIR=${QUORNVALE_FUZZ_BUILD_DIR:-$build-fuzz} QUORNVALE_JOBS=$(nproc) scripts/fuzz.sh 2

# The page: type check and build into desktop/web/dist, then its unit tests.
(cd desktop/web && npm run build && npm test)
