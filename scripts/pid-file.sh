# Sourced by the scripts that keep a program's pid in a file. Such a file is trusted only while
# the process it names runs with a given argument, a file of the script's own folder: a pid left
# from before a restart may since have gone to another program, a file copied from another folder
# names that folder's process, and "0" or "-1" would name a whole process group, or every process.
#   pid_running_with FILE ARGUMENT   # prints the pid; fails when FILE names no such process
pid_running_with() {
  local pid arg args
  pid=$(cat "$1" 2>/dev/null) && [[ $pid =~ ^[1-9][0-9]*$ ]] || return 1
  mapfile -d '' args 2>/dev/null <"/proc/$pid/cmdline" || return 1
  for arg in "${args[@]}"; do
    if [ "$arg" = "$2" ]; then
      echo "$pid"
      return
    fi
  done
  return 1
}
