# Shared by the benchmark scripts (sourced): the processes below a process, their PSS and CPU
# time, and waiting with a deadline.

descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# PSS in MiB of a process and every process below it.
pss_tree() {
  { echo "$1"; descendants "$1"; } | while read -r pid; do
    awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true
  done | awk '{ kb += $1 } END { printf "%.1f\n", kb / 1024 }'
}

# User + system clock ticks of the given processes and every process below them.
cpu_ticks() {
  local pid
  for pid in "$@"; do
    echo "$pid"
    descendants "$pid"
  done | while read -r pid; do
    awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || true
  done | awk '{ ticks += $1 } END { print ticks + 0 }'
}

# Runs a command every 5 ms until it succeeds (fine enough to time a start-up by); fails after
# `seconds`.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "gave up waiting for: $*" >&2
      return 1
    fi
    sleep 0.005
  done
}
