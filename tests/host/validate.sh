#!/usr/bin/env bash
# Validates the built VST3 bundle the way hosts see it: Steinberg's VST3 validator (extensive mode)
# and pluginval at strictness level 10 with its editor tests, through the project's shared
# validate-plugin tool. That tool lives beside the project, not in it: a clone without it skips.
#
# Usage: validate.sh <validate-plugin> <plug-in binary inside the bundle> <work folder>
# Exit codes: 0 pass, 1 fail, 77 skipped (no validate-plugin tool).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tool="${1:?validate-plugin}"
binary="${2:?plug-in binary}"
work="${3:?work folder}"

log() { echo "validate: $*"; }

if [ ! -x "$tool" ]; then
  log "skipped: the plug-in validators are not here ($tool is absent; they sit beside the project"
  log "         root in ../shared/tools, which a clone of the project does not have)"
  exit 77
fi

# The bundle folder holds Contents/<arch>-linux/<name>.so.
bundle="$(dirname "$(dirname "$(dirname "$binary")")")"
[ -d "$bundle" ] || { log "FAIL: no bundle at $bundle"; exit 1; }

rm -rf "$work"
mkdir -p "$work/logs"

# shellcheck source=../../scripts/lib/xvfb.sh
source "$here/../../scripts/lib/xvfb.sh"
trap xvfb_stop EXIT

args=()
if xvfb_start 1920x1200x24 "$work/xvfb.log"; then
  log "editor tests on the virtual display $DISPLAY"
else
  unset DISPLAY
  log "no virtual display could be started (see $work/xvfb.log): validating without the editor tests"
  args=(--skip-gui)
fi

VALIDATE_LOGS="$work/logs" "$tool" "${args[@]}" "$bundle" 2>&1 | tee "$work/validate.txt"
code=${PIPESTATUS[0]}
# pluginval itself has been seen to crash now and then (a segmentation fault in its parameter fuzzing
# or at exit) on a loaded machine; a replay of the same seed passes. One crash is reported and the
# validation runs once more; a second failure, or any failure that is not such a crash, fails.
if [ "$code" -ne 0 ] && grep -q "Segmentation fault" "$work/validate.txt" 2>/dev/null; then
  log "pluginval crashed (log kept as pluginval-crash.txt); validating once more"
  cp "$work/logs/pluginval.txt" "$work/logs/pluginval-crash.txt"
  VALIDATE_LOGS="$work/logs" "$tool" "${args[@]}" "$bundle"
  code=$?
fi
if [ "$code" -ne 0 ]; then
  log "FAIL: validate-plugin exited with $code (logs in $work/logs)"
  exit 1
fi
log "passed"
exit 0
