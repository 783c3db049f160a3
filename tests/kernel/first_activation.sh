# shellcheck shell=sh
# One first activation of a program window, as the kernel stage runs it on the build machine (on
# the simulated card, scripts/ci-kernel.sh) and inside its virtual machine (on the kernel's PCI
# files, guest_init.sh). POSIX sh, for bash and busybox alike. Source scripts/x-session.sh first:
# it knows the first activation's last frame (first_activation_done) and whether a child still
# runs (alive).

# first_activation TRACE LOG LIMIT COMMAND...: starts the command (a window of the program) in the
# background with its output in LOG (its pid in fa_pid while it runs); waits until TRACE holds the first activation's last frame,
# or the program ended, at most LIMIT seconds; then closes the window with SIGTERM, which the
# program answers as a user's close, and waits for its end, at most LIMIT seconds more (then
# SIGKILL). Prints what happened, one fact per line:
#   reached: yes after N s        or   reached: no, the program ended   or   reached: no within N s
#   exit: CODE                    or   exit: killed, still running N s after SIGTERM
first_activation() {
  fa_trace=$1 fa_log=$2 fa_limit=$3
  shift 3
  "$@" >"$fa_log" 2>&1 </dev/null &
  fa_pid=$!
  fa_start=$(date +%s)
  fa_deadline=$((fa_start + fa_limit))
  while :; do
    if [ -s "$fa_trace" ] && first_activation_done "$fa_trace"; then
      echo "reached: yes after $(( $(date +%s) - fa_start )) s"
      break
    fi
    if ! alive "$fa_pid"; then
      echo "reached: no, the program ended"
      break
    fi
    if [ "$(date +%s)" -ge "$fa_deadline" ]; then
      echo "reached: no within $fa_limit s"
      break
    fi
    sleep 0.1
  done
  kill -TERM "$fa_pid" 2>/dev/null
  fa_deadline=$(( $(date +%s) + fa_limit ))
  while alive "$fa_pid" && [ "$(date +%s)" -lt "$fa_deadline" ]; do sleep 0.1; done
  if alive "$fa_pid"; then
    kill -KILL "$fa_pid" 2>/dev/null
    wait "$fa_pid" 2>/dev/null
    echo "exit: killed, still running $fa_limit s after SIGTERM"
  else
    wait "$fa_pid"
    echo "exit: $?"
  fi
  fa_pid=
}
