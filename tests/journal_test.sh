#!/usr/bin/env bash
# netcheck's lines in a real journal: Debian's systemd-journald, started for the test in a mount
# namespace of its own (its sockets and its files on tmpfs there, nothing of the machine's
# journal touched), and the real netcheck whose standard output and error are a journal stream,
# as a service's are. Read back with journalctl: each tick's line carries its priority and
# fields, every line its text as always, in the order written; then, with the journal gone, the
# lines go to standard error with one line that says so, and nothing waits. Runs in a network
# namespace (scripts/netns-run), where the test host is on loopback.
#   journal_test.sh NETCHECK_BINARY DEMO_HTTP_SERVER TEST_HOST
set -u
binary=$1 http_server=$2 host=$3
fail() { echo "journal: $*"; exit 1; }
. "$(dirname "$0")/support/wait_until.sh"
if [ "${NETCHECK_IN_MOUNTNS:-}" != 1 ]; then
  export NETCHECK_IN_MOUNTNS=1
  exec unshare --mount --propagation private -- "$0" "$@"
fi
scratch=$(mktemp -d)
journald= server= netcheck=
cleanup() {
  for pid in $netcheck $server $journald; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# The journal's sockets and files, on tmpfs in this namespace only.
mount -t tmpfs tmpfs /run/systemd || fail "cannot mount /run/systemd"
mkdir -p /run/systemd/journal /run/log
mount -t tmpfs tmpfs /run/log
[ ! -d /var/log/journal ] || mount -t tmpfs tmpfs /var/log/journal
/lib/systemd/systemd-journald 2>"$scratch/journald.log" &
journald=$!
listening() { [ -S /run/systemd/journal/socket ] && [ -S /run/systemd/journal/stdout ]; }
wait_until 5 listening || fail "journald did not start: $(cat "$scratch/journald.log")"

# Ok ticks while the web server answers, failed ones once it is gone.
"$http_server" "$host" 80 &
server=$!
export XDG_STATE_HOME=$scratch/state
# systemd-cat makes standard output and error one journal stream, as systemd does for a
# service; JOURNAL_STREAM names it, as systemd sets it.
systemd-cat -t netcheck sh -c 'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$@"' sh \
  "$binary" --headless --mode http --count 6 &
netcheck=$!
records=$XDG_STATE_HOME/netcheck
three_ticks() { [ "$(cat "$records"/ticks-*.jsonl 2>/dev/null | wc -l)" -ge 3 ]; }
wait_until 10 three_ticks || fail "no three ticks within 10 s"
kill "$server"; wait "$server" 2>/dev/null; server=
wait "$netcheck"; netcheck=
# Every tick's entry written, as the records say: journald takes a stream's lines in its own
# time.
entries() { journalctl -o json SYSLOG_IDENTIFIER=netcheck | grep -c '"NETCHECK_MODE":"http"'; }
all_entries() { [ "$(entries)" -ge "$(cat "$records"/ticks-*.jsonl | wc -l)" ]; }
wait_until 10 all_entries

json=$(journalctl -o json SYSLOG_IDENTIFIER=netcheck) || fail "journalctl"
ok=$(grep -c '"ok":true' "$records"/ticks-*.jsonl)
failed=$(grep -c '"ok":false' "$records"/ticks-*.jsonl)
[ "$ok" -ge 1 ] && [ "$failed" -ge 1 ] || fail "$ok ok and $failed failed ticks"
# Each tick's line: the record's mode, host, run and attempt, its class and priority.
tick_entries=$(grep -c '"NETCHECK_MODE":"http"' <<<"$json")
[ "$tick_entries" -eq 6 ] || fail "$tick_entries tick entries, not 6: $json"
run=$(grep -o '"run":"[0-9a-f]*"' "$records"/ticks-*.jsonl | sort -u | cut -d'"' -f4)
[ "$(grep -c "\"NETCHECK_RUN\":\"$run\"" <<<"$json")" -eq 6 ] || fail "run id $run"
[ "$(grep -c "\"NETCHECK_HOST\":\"$host\"" <<<"$json")" -eq 6 ] || fail "host"
warnings=$(journalctl -p warning -o json SYSLOG_IDENTIFIER=netcheck | grep -c NETCHECK_MODE)
[ "$warnings" -eq "$failed" ] || fail "$warnings entries at warning, $failed failed ticks"
refused=$(journalctl -o cat NETCHECK_CLASS=refused | wc -l)
[ "$refused" -eq "$failed" ] || fail "$refused entries of class refused, $failed failed ticks"
journalctl -o cat NETCHECK_CLASS=refused | grep -qv '  http  Connection refused  ' \
  && fail "a refused tick's line: $(journalctl -o cat NETCHECK_CLASS=refused)"
[ "$(journalctl -p info..info -o json SYSLOG_IDENTIFIER=netcheck | grep -c NETCHECK_MODE)" \
  -eq "$ok" ] || fail "ok ticks not at info"
# The text as ever: the log lines with their prefix, the tick lines as the terminal has them,
# in the order netcheck wrote them: each tick's Attempts line before its line.
journalctl -o cat SYSLOG_IDENTIFIER=netcheck > "$scratch/lines"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12} netcheck\[[0-9]+:[0-9]+\] Attempts: 1$' \
  "$scratch/lines" || fail "no log line as ever: $(cat "$scratch/lines")"
order=$(grep -Eo '(Attempts: [0-9]+$|^[0-9:]{8}  http  )' "$scratch/lines" | sed 's/[0-9:]*  http  /tick/' | tr '\n' ' ')
[ "$order" = "Attempts: 1 tick Attempts: 2 tick Attempts: 3 tick Attempts: 4 tick Attempts: 5 tick Attempts: 6 tick " ] \
  || fail "order: $order"
grep -q '^--- HTTP GET http://' "$scratch/lines" || fail "no summary: $(cat "$scratch/lines")"
echo "journal: 6 tick entries ($ok ok at info, $failed failed at warning, class refused), in order with the log lines"

# The journal gone: its socket refuses, and standard error, still named by JOURNAL_STREAM,
# gets every line after one that says so.
kill "$journald"; wait "$journald" 2>/dev/null; journald=
start=$(date +%s)
JOURNAL_STREAM=$(stat -c %d:%i "$scratch") sh -c \
  'exec 2>"$1/err"; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$2" --headless --mode http --count 2' \
  sh "$scratch" "$binary" > "$scratch/out"
[ $(($(date +%s) - start)) -le 10 ] || fail "the run took $(($(date +%s) - start)) s"
grep -Eq "The journal.s socket /run/systemd/journal/socket takes no lines \((Connection refused|No such file or directory)\); they go to standard error, without their fields" \
  "$scratch/err" || fail "journal gone: $(cat "$scratch/err")"
[ "$(grep -c "takes no lines" "$scratch/err")" -eq 1 ] || fail "said more than once"
grep -q 'Attempts: 2$' "$scratch/err" || fail "log lines lost: $(cat "$scratch/err")"
[ "$(grep -c '  http  Connection refused  ' "$scratch/out")" -eq 2 ] || fail "tick lines lost: $(cat "$scratch/out")"
echo "journal: gone, its lines on standard error after one line that says so"
