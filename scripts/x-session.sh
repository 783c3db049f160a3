# Shell helpers for the scripts that start the programs on a virtual X server and watch the
# simulated card's trace (run.sh, ci-desktop.sh, ci-package.sh, ci-windows-app.sh,
# ci-windows-installer.sh). Source it; it sets no options.

# Whether a child still runs (kill -0 also succeeds on one that ended but is not yet reaped).
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# start_xvfb DIR [Xvfb option ...]: starts a virtual X server on a free display, in a session of
# its own (Ctrl+C in the terminal reaches only the programs on it), and exports DISPLAY; its pid
# goes to XVFB_PID, its messages to DIR/xvfb.log. Returns 1 when it does not accept clients within
# 10 s.
start_xvfb() {
  local dir=$1
  shift
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$dir/display" 2>"$dir/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do  # the server writes its display number once it accepts clients
    [ -s "$dir/display" ] && break
    alive "$XVFB_PID" || break
    sleep 0.1
  done
  [ -s "$dir/display" ] || return 1
  export DISPLAY=":$(head -n 1 "$dir/display")"
}

# first_activation_done TRACE: whether the trace holds the first activation's last card frame.
# After the three lines of the card's opening, the first data-register line that does not follow
# "dir 2F" (a PowerOn's) is the Stereo or Mono of the activation; Mono ("data 2D") is its last
# frame, Stereo is followed by the Stereo LED's own.
first_activation_done() {
  awk 'NR <= 3 { prev = $0; next }
       /^data / && prev != "dir 2F" {
         if (seen || $2 == "2D") { found = 1; exit }
         seen = 1
       }
       { prev = $0 }
       END { exit !found }' "$1"
}
