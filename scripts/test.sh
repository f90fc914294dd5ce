#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against real local services.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
build=${QUORNVALE_BUILD_DIR:-build}
source scripts/node-env.sh

eval "$(scripts/audio-server.sh start)"
eval "$(scripts/pipewire-server.sh start)"
# The local substitute services on free ports with a throw-away store, for the page's suite.
given_services_dir=${QUORNVALE_SERVICES_DIR:-}
export QUORNVALE_SERVICES_DIR=${given_services_dir:-$(mktemp -d /tmp/quornvale-services.XXXXXX)}
trap 'scripts/local-services.sh stop; [ -n "$given_services_dir" ] || rm -rf "$QUORNVALE_SERVICES_DIR"
      scripts/pipewire-server.sh stop; scripts/audio-server.sh stop' EXIT
# The page's suite also calls it as the page's development server would.
export QUORNVALE_TEST_DEV_ORIGIN=http://127.0.0.1:1420
services=$(QUORNVALE_BUILD_DIR=$build scripts/local-services.sh start --stt-engine script \
  --script desktop/devservice/demo-call.txt --port 0 --stt-port 0 --data-dir "$QUORNVALE_SERVICES_DIR/data" \
  --dev-origin "$QUORNVALE_TEST_DEV_ORIGIN")
service_url=$(sed -n 's/^export QUORNVALE_SERVICE_URL=//p' <<<"$services")

# Tests that share a real service hold a resource lock, so the rest can run side by side.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$(nproc)"

# The readers of outside input under libFuzzer, briefly, so that a regression shows here.
QUORNVALE_FUZZ_BUILD_DIR=${QUORNVALE_FUZZ_BUILD_DIR:-$build-fuzz} QUORNVALE_JOBS=$(nproc) scripts/fuzz.sh 2

# The page, which the native build type-checked and built into desktop/web/dist: its unit tests,
# with its suite against the local service, then its browser tests.
(cd desktop/web && QUORNVALE_TEST_SERVICE_URL=$service_url npm test && npm run e2e)
