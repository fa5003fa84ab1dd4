# Sourced by fuzz/run.sh: runs a command once for each argument, at most N at a time.
# Each job is waited for by its pid: `wait -n` loses jobs when several end at once (it
# answers 127 with every target done) and counts any other child of the shell as one.
# usage: run_pool N COMMAND ARG...   returns 1 when any job failed, 0 otherwise
run_pool() {
  local slots=$1 cmd=$2 status=0 a pid
  local pids=()
  shift 2
  for a in "$@"; do
    # The oldest first: the jobs run for about the same time, so it frees a slot soonest.
    if [ ${#pids[@]} -ge "$slots" ]; then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
    "$cmd" "$a" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  return $status
}
