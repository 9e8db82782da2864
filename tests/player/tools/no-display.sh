#!/usr/bin/env bash
# The player started where no display can be reached must say so on stderr and quit with a
# non-zero code within a few seconds, without crashing.
#
# Usage: no-display.sh <player> <work folder>
# Exit codes: 0 pass, 1 fail.
set -uo pipefail

player="${1:?player executable}"
work="${2:?work folder}"
expected="Zindo Vexla Free Player needs a graphical display; none could be opened."

log() { echo "no-display: $*"; }
rm -rf "$work"
mkdir -p "$work/home"

# A display number that no server holds (no lock file, no socket).
number=""
for candidate in $(seq 901 999); do
  if [ ! -e "/tmp/.X${candidate}-lock" ] && [ ! -e "/tmp/.X11-unix/X${candidate}" ]; then
    number=$candidate
    break
  fi
done
[ -n "$number" ] || { log "FAIL: no unused display number"; exit 1; }

# Runs the player with the given environment changes; checks the line and the exit code.
check() {
  local name="$1"; shift
  env "$@" HOME="$work/home" timeout 30 "$player" >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  if [ "$code" -eq 124 ]; then
    log "FAIL ($name): the player did not quit within 30 s"; return 1
  fi
  if [ "$code" -eq 0 ] || [ "$code" -ge 128 ]; then
    log "FAIL ($name): exit code $code (expected a clean error exit)"; cat "$work/$name.err"; return 1
  fi
  if ! grep -qxF "$expected" "$work/$name.err"; then
    log "FAIL ($name): stderr lacks the line \"$expected\":"; cat "$work/$name.err"; return 1
  fi
  log "$name: exit code $code with the message"
  return 0
}

failed=0
check unused-display DISPLAY=":$number" || failed=1
# Without DISPLAY, JUCE tries ":0"; only meaningful when nothing serves ":0" here.
if [ ! -e /tmp/.X11-unix/X0 ] && [ ! -e /tmp/.X0-lock ]; then
  check wayland-only -u DISPLAY WAYLAND_DISPLAY=wayland-0 || failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "no-display: passed"
exit 0
