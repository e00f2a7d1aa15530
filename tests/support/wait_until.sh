# The shell tests' wait, as WaitUntil.h is the programs': polls COMMAND until it succeeds or
# SECONDS have passed, and fails then. No test waits for a fixed time.
#   wait_until SECONDS COMMAND...
wait_until() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
    sleep 0.05
  done
}
