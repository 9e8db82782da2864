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
  log "skipped: no plug-in validator at $tool (the validators sit beside the project root in"
  log "         ../shared/tools, which a clone of the project does not have; -DVEXLA_VALIDATOR=<path>)"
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
# pluginval dies now and then inside its own copy of JUCE 7.0.5 (no frame of the plug-in on the
# crashing stack); a replay of the same seed passes. Two such crashes are known, and only they earn
# one more run:
# - "Segmentation fault": its VST3 host re-reads the parameters for a restart request that a
#   program change sent shortly before the instance was torn down, after the teardown had already
#   dropped the edit controller (VST3HostContext::restartComponentOnMessageThread ->
#   resetParameters). On Linux, with no editor open, JUCE's plug-in side passes such requests on
#   from its own message thread, so they can arrive late; about 1 run in 40.
# - "Aborted" after "terminate called ... std::system_error": a MessageManagerLock taken by its
#   test thread is gone before the message thread signals it (MessageManager::Lock::abort ->
#   WaitableEvent::signal on a dead mutex); about 1 run in 90.
# The crash is reported, its log kept, and the validation runs once more; a second failure, or any
# other failure, fails.
pluginval_crashed() {
  grep -q "Segmentation fault" "$work/validate.txt" 2>/dev/null && return 0
  grep -q "Aborted" "$work/validate.txt" 2>/dev/null \
    && grep -q "terminate called after throwing an instance of 'std::system_error'" "$work/logs/pluginval.txt" 2>/dev/null
}
if [ "$code" -ne 0 ] && pluginval_crashed; then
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
