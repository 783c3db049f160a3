# Shell helpers for the scripts that start the programs on a virtual X server and watch the
# simulated card's trace (run.sh, ci-desktop.sh, ci-package.sh, ci-windows-app.sh,
# windows-app-session.sh, ci-windows-installer.sh). Source it; it sets no options.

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

# pe_machine FILE: the machine field of a Windows program's header: x86, amd64 or the raw number
# (which Wine runs it).
pe_machine() {
  local offset machine
  [ "$(head -c 2 "$1")" = MZ ] || { echo "not-a-program"; return; }
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j"$offset" -N4 "$1" | tr -d ' ')" = 'PE\0\0' ] || { echo "not-a-program"; return; }
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in 014c) echo x86 ;; 8664) echo amd64 ;; *) echo "machine-$machine" ;; esac
}

# check WHAT COMMAND...: runs the command; "ok    WHAT" and one more passed, or "FAIL  WHAT" and
# one more failed.
check() {
  local what=$1; shift
  if "$@"; then
    echo "ok    $what"; passed=$((passed + 1))
  else
    echo "FAIL  $what"; failed=$((failed + 1))
  fi
}

# add_counts NAME LOG: adds the counts of another script's closing line in LOG, "NAME: N passed,
# N failed", to passed and failed; a run that ended without that line counts as one failure.
add_counts() {
  local counts
  counts=$(sed -nE "s/^$1: ([0-9]+) passed, ([0-9]+) failed\$/\1 \2/p" "$2" | tail -n 1)
  if [ -n "$counts" ]; then
    passed=$((passed + ${counts% *}))
    failed=$((failed + ${counts#* }))
  else
    echo "$1: the run ended without its closing line ($2)" >&2
    failed=$((failed + 1))
  fi
}
