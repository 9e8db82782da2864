# A virtual X display of the caller's own, for scripts that need a window (tests, end-to-end checks,
# the plug-in validation). Source this file, then:
#
#   xvfb_start [screen] [log file]   starts Xvfb on a free display number, waits until the server
#                                    accepts connections, exports DISPLAY and sets XVFB_PID;
#                                    returns non-zero when no display could be started
#   xvfb_stop                        stops that server (only the one started here)
#
# The number is never guessed blindly: Xvfb itself refuses a number another server holds and
# exits, and it writes the number to the file descriptor given with -displayfd only once it
# listens, so a number that is answered is ours and ready. Numbers start high: JUCE programs
# started without DISPLAY fall back to ":0", so a display of ours there would draw other,
# headless programs onto it and take them down with it when it closed.

XVFB_PID=""

xvfb_start() {
  local screen="${1:-2560x1600x24}" log="${2:-/dev/null}"
  command -v Xvfb >/dev/null 2>&1 || return 1

  local answer offset candidate pid
  answer="$(mktemp)"
  for offset in $(seq 0 39); do
    candidate=$((400 + ($$ + offset * 7) % 500))
    # A lock or socket means someone else's server (or its leftovers): not ours to use.
    if [ -e "/tmp/.X${candidate}-lock" ] || [ -e "/tmp/.X11-unix/X${candidate}" ]; then
      continue
    fi
    : >"$answer"
    Xvfb ":$candidate" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$answer" >>"$log" 2>&1 &
    pid=$!
    # Up to 20 s for the answer; the server exits at once when the number is taken.
    for _ in $(seq 1 200); do
      [ -s "$answer" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$answer" ] && kill -0 "$pid" 2>/dev/null; then
      XVFB_PID="$pid"
      export DISPLAY=":$(head -n 1 "$answer" | tr -dc '0-9')"
      rm -f "$answer"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$answer"
  return 1
}

xvfb_stop() {
  [ -n "$XVFB_PID" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  for _ in $(seq 1 30); do
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
}
