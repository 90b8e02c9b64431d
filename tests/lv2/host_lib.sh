# Shared by the host tests: a skip line CTest recognises, processes started
# in the background and stopped by their process id when the script exits
# (also on failure), and waits that give up after a bounded time.

started_pids=()

skip() {
  echo "SHEEN_SKIP: $*"
  exit 0
}

# Logs whose warnings and errors a failure shows.
failure_logs=()

fail() {
  local log
  echo "FAIL: $*" >&2
  for log in "${failure_logs[@]}"; do
    [ -f "$log" ] || continue
    echo "--- $log (warnings and errors, last 20)" >&2
    grep -Ei '\[[EW]\]|error|xrun' "$log" | grep -v acquire_rt | tail -20 >&2 || true
  done
  exit 1
}

# start LOG COMMAND...: runs COMMAND in the background, output to LOG, input
# from $start_input (default /dev/null); its pid is in $last_pid and it is
# stopped on exit.
start() {
  local log=$1
  shift
  "$@" <"${start_input:-/dev/null}" >"$log" 2>&1 &
  last_pid=$!
  started_pids+=("$last_pid")
}

# stop PID: SIGTERM, up to five seconds to exit, then SIGKILL.
stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_all() {
  local i
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    stop "${started_pids[i]}"
  done
  started_pids=()
}
trap stop_all EXIT

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# returns 1 when it has not succeeded in time.
poll() {
  local seconds=$1 i
  shift
  for i in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

wait_until() {
  poll "$@" || fail "gave up after $1 s waiting for: ${*:2}"
}

# wait_exit SECONDS PID: waits for a started process to end by itself and
# returns its status; once reaped, its pid is no longer ours to signal.
wait_exit() {
  local seconds=$1 pid=$2 i status=0 kept=()
  for i in $(seq $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || status=$?
      for i in "${started_pids[@]}"; do [ "$i" = "$pid" ] || kept+=("$i"); done
      started_pids=("${kept[@]}")
      return $status
    fi
    sleep 0.1
  done
  fail "process $pid still running after ${seconds} s"
}

require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not found; host not tested"
  done
}

# unit_exec_start UNIT: the command of the unit's ExecStart= line in
# $unit_command, as systemd would run it: words split at blanks, a bare
# program name looked up in systemd's fixed search path (not the caller's
# PATH). Quoting, specifiers and variables are refused rather than guessed at.
unit_exec_start() {
  local unit=$1 lines line
  lines=$(sed -n 's/^ExecStart=//p' "$unit")
  [ -n "$lines" ] || fail "$unit has no ExecStart="
  [ "$(printf '%s\n' "$lines" | wc -l)" -eq 1 ] || fail "$unit has more than one ExecStart="
  line=$lines
  case "$line" in
    *[\"\'\$%\\]*) fail "ExecStart of $unit uses quoting or substitution: $line" ;;
  esac
  read -ra unit_command <<<"$line"
  case "${unit_command[0]}" in
    /*) ;;
    *)
      unit_command[0]=$(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin command -v "${unit_command[0]}") ||
        fail "ExecStart program of $unit is not in systemd's search path: $line"
      ;;
  esac
}
