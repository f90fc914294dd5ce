#!/usr/bin/env bash
# Builds the core and the shell with ThreadSanitizer and runs their tests against the headless
# audio server, the stress tests for longer than in the normal run:
#   scripts/tsan.sh [seconds per stress test, default 30]
# The build goes to QUORNVALE_TSAN_BUILD_DIR (default build-tsan). Reports that lie inside the
# audio server's client library are suppressed (scripts/tsan.supp); any other report fails.
# The secrets store's tests are left out: libsecret works through GLib's threads, whose locks
# and atomics the sanitizer cannot see, so every run reports races inside GLib; the store itself
# calls it from one thread at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORNVALE_TSAN_BUILD_DIR:-build-tsan}
# Asio's own reference counts pair a release decrement with a separate acquire fence, which
# ThreadSanitizer does not model (it reports the last owner's delete as a race); without
# std::atomic, Asio counts with Boost's counters, whose ordered decrements it follows.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORNVALE_SANITIZE=thread -DQUORNVALE_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS=-DBOOST_ASIO_DISABLE_STD_ATOMIC >/dev/null
cmake --build "$build" -j"${QUORNVALE_JOBS:-4}" --target quornvale_core_tests quornvale_core_audio_tests \
  quornvale_desktop_tests quornvale_commands_tests quornvale-tap >/dev/null

eval "$(scripts/audio-server.sh start)"
trap 'scripts/audio-server.sh stop' EXIT

export QUORNVALE_STRESS_SECONDS=${1:-30}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
bin=$build/bin
for tests in quornvale_core_tests quornvale_core_audio_tests quornvale_desktop_tests quornvale_commands_tests; do
  echo "== $tests"
  "$bin/$tests" --gtest_brief=1
done
