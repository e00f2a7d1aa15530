#!/usr/bin/env bash
# The service unit for devices without a screen: systemd-analyze verify passes on an instance of
# it, and its ExecStart line, run as it stands (the program path aside) with the unit's
# environment, ticks and writes its records where the unit says. Runs in a network namespace
# of its own (scripts/netns-run), where loopback is the route to the test host.
#   systemd_unit_test.sh UNIT_FILE NETCHECK_BINARY
set -u
unit=$1 binary=$2
scratch=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "systemd unit: $*"; exit 1; }

# An instance, with the program where this build has it; the manual page is checked once
# installed (the package test).
sed "s|/usr/bin/netcheck|$binary|" "$unit" > "$scratch/netcheck@reachability.service"
out=$(systemd-analyze verify --man=no "$scratch/netcheck@reachability.service" 2>&1) \
  || fail "verify: $out"
[ -z "$out" ] || fail "verify said: $out"

# The unit's own lines, with systemd's specifiers as an instance gets them.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
state=$(sed -n 's/^Environment=XDG_STATE_HOME=//p' "$unit")
[ "$(sed -n 's/^StateDirectory=//p' "$unit")" = netcheck ] || fail "StateDirectory"
grep -q '^User=netcheck$' "$unit" && grep -q '^Group=netcheck$' "$unit" || fail "not the user netcheck"
grep -q '^StateDirectoryMode=0750$' "$unit" && grep -q '^UMask=0027$' "$unit" \
  || fail "records not for the group netcheck"
# systemd knows its state, restarts a stuck tick loop and not a configuration error.
grep -q '^Type=notify$' "$unit" || fail "not Type=notify"
grep -q '^NotifyAccess=main$' "$unit" || fail "NotifyAccess"
watchdog=$(sed -n 's/^WatchdogSec=\([0-9]*\)s$/\1/p' "$unit")
[ -n "$watchdog" ] && [ "$watchdog" -ge 18 ] || fail "WatchdogSec '$watchdog' leaves a slow tick no room"
grep -q '^Restart=on-failure$' "$unit" || fail "Restart"
grep -q '^RestartPreventExitStatus=2$' "$unit" || fail "a usage error would be restarted"
grep -q '^SuccessExitStatus=1$' "$unit" || fail "SuccessExitStatus"
grep -q '^NoNewPrivileges=yes' "$unit" || fail "new privileges allowed"
grep -q '^ProtectSystem=strict' "$unit" || fail "system not read-only"
grep -q '^PrivateTmp=yes' "$unit" || fail "no private /tmp"
grep -q '^RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK AF_UNIX$' "$unit" \
  || fail "address families"
grep -q '^EnvironmentFile=-/etc/netcheck/netcheck.env' "$unit" || fail "password file"
grep -qi 'password' <(grep -v '^#' "$unit" | grep -v EnvironmentFile) && fail "a password in the unit"
command=${exec_start//%i/reachability}
command=${command//\/usr\/bin\/netcheck/$binary}
# The settings file's options, none here.
command=${command//\$NETCHECK_OPTIONS/}
export XDG_STATE_HOME=${state//%S/$scratch/var/lib}
mkdir -p "$XDG_STATE_HOME"

# Its first three tick lines are read as they come, each within a deadline: no fixed wait.
mkfifo "$scratch/lines"
# shellcheck disable=SC2086 # the unit's words, split as systemd splits them
$command > "$scratch/lines" 2> "$scratch/err" &
pid=$!
exec 3< "$scratch/lines"
for _ in 1 2 3; do
  IFS= read -r -t 10 -u 3 line || fail "no tick line within 10 s: $(cat "$scratch/err")"
  echo "$line" >> "$scratch/out"
done
kill -TERM "$pid"
cat <&3 >> "$scratch/out" # the rest, to the end of its output
exec 3<&-
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM: $(cat "$scratch/err")"
records=("$XDG_STATE_HOME"/netcheck/ticks-*.jsonl)
[ -f "${records[0]}" ] || fail "no records under $XDG_STATE_HOME/netcheck"
lines=$(grep -c '"mode":"reachability"' "${records[0]}")
[ "$lines" -ge 3 ] || fail "$lines records"
grep -q "reachability" "$scratch/out" || fail "no tick lines: $(cat "$scratch/out")"
echo "systemd unit: verify clean, ExecStart ticked $lines times into $XDG_STATE_HOME/netcheck"
