#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while on a scratch copy of its
# seed corpus (the seeds in the repository stay as they are):
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# The build goes to QUORNVALE_FUZZ_BUILD_DIR (default build-fuzz). A crash leaves its input in
# that folder's "artifacts" and makes the script fail; rerun the target on that file to see it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${QUORNVALE_FUZZ_BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -DQUORNVALE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${QUORNVALE_JOBS:-4}" >/dev/null

# target name → its seed corpus
declare -A seeds=(
  [service_message]=desktop/core/fuzz/corpus/service_message
  [helper_line]=desktop/core/fuzz/corpus/helper_line
  [json_writer]=desktop/core/fuzz/corpus/json_writer
  [command_args]=desktop/shell/fuzz/corpus/command_args
  [tap_arguments]=desktop/tap/fuzz/corpus/tap_arguments
  [status_line]=desktop/tap/fuzz/corpus/status_line
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(service_message helper_line json_writer command_args tap_arguments status_line)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$scratch/$target" "${seeds[$target]}" >"$scratch/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$target.log" | grep -o '[0-9]*$') runs in ${seconds}s, no failure"
  else
    echo "fuzz $target: FAILED" >&2
    tail -n 40 "$scratch/$target.log" >&2
    failed=1
  fi
done
exit $failed
