#!/usr/bin/env bash
# Runs test cases of a test program on a virtual display of their own with a window manager (twm)
# managing its windows, as on a minimal desktop: focus changes then pass through a window manager
# too, which a bare virtual display does not have.
#
# Usage: with-window-manager.sh <test program> <gtest filter> <work folder>
# Exit codes: the test program's; 77 when Xvfb, twm or xdotool is missing or no display starts.
set -uo pipefail

program="${1:?test program}"
filter="${2:?gtest filter}"
work="${3:?work folder}"

log() { echo "with-window-manager: $*"; }

for tool in Xvfb twm xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    log "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

# shellcheck source=../../../scripts/lib/xvfb.sh
source "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

rm -rf "$work"
mkdir -p "$work"

wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
  fi
  xvfb_stop
}
trap cleanup EXIT

unset DISPLAY
if ! xvfb_start 1920x1200x24 "$work/xvfb.log"; then
  log "skipped: no virtual display could be started (see $work/xvfb.log)"
  exit 77
fi

# New windows are placed where they ask to be (twm would otherwise wait for the user to place
# each one), without a title bar (a press on one starts a move, which holds the display); the
# focus follows the pointer, twm's own default. A bare X server has only its built-in font
# "fixed" (twm's default fonts come with a desktop's font packages).
cat >"$work/twmrc" <<'RC'
RandomPlacement
UsePPosition "on"
NoGrabServer
NoTitle
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RC
twm -display "$DISPLAY" -f "$work/twmrc" >"$work/twm.log" 2>&1 &
wm_pid=$!

# twm exits at once when it cannot manage the display; give it a second to take the root window.
sleep 1
if ! kill -0 "$wm_pid" 2>/dev/null; then
  log "FAIL: twm did not start (see $work/twm.log)"
  exit 1
fi

log "display $DISPLAY, twm $wm_pid, cases $filter"
"$program" --gtest_filter="$filter" --gtest_brief=0
