#!/usr/bin/env bash
# The Prometheus examples the package ships, checked by the real promtool and amtool: the
# device's agent configuration as agent mode reads it, the centre's configuration, its alert
# rules and the rules' unit tests (tests/netcheck-alerts-test.yml), in which each alert fires
# when it should and stays quiet in the case next to it, and the Alertmanager configuration with
# the route every netcheck alert takes.
#   prometheus_examples_test.sh SOURCE_DIR
set -u
source=$1
examples=$source/packaging/examples
fail() { echo "prometheus examples: $*"; exit 1; }
command -v promtool >/dev/null || fail "no promtool (Debian package prometheus)"
command -v amtool >/dev/null || fail "no amtool (Debian package prometheus-alertmanager)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

out=$(promtool check config --agent "$examples/prometheus-agent.yml" 2>&1) \
  || fail "agent configuration: $out"
# The lines a deployment rewrites by plain substitution stand once each, as written.
for line in 'scrape_interval: 15s' '- targets: ["127.0.0.1:9633"]' \
  'url: https://central.example.net/api/v1/write' 'device: "device-0001"'; do
  count=$(grep -c -F -- "$line" "$examples/prometheus-agent.yml")
  [ "$count" -eq 1 ] || fail "agent configuration holds '$line' $count times, not once"
done
# A password stands in a file of its own, never in the configuration.
! grep -E '^[^#]*password:' "$examples/prometheus-agent.yml" \
  || fail "agent configuration holds a password"

out=$(promtool check rules "$examples/netcheck-alerts.yml" 2>&1) || fail "rules: $out"
# The centre's configuration, its rule file where this tree has it.
grep -qx '  - /etc/prometheus/netcheck-alerts.yml' "$examples/prometheus-central.yml" \
  || fail "the centre's configuration loads no /etc/prometheus/netcheck-alerts.yml"
sed "s|/etc/prometheus/netcheck-alerts.yml|$examples/netcheck-alerts.yml|" \
  "$examples/prometheus-central.yml" > "$scratch/prometheus.yml"
out=$(promtool check config "$scratch/prometheus.yml" 2>&1) || fail "centre's configuration: $out"
out=$(amtool check-config "$examples/alertmanager.yml" 2>&1) || fail "alertmanager: $out"
grep -q '3 inhibit rules' <<<"$out" || fail "alertmanager inhibits: $out"
for alert in NetcheckProbeFailing NetcheckLossHigh NetcheckScoreLow NetcheckDeviceSilent; do
  out=$(amtool config routes test --config.file="$examples/alertmanager.yml" \
    alertname=$alert device=device-0001 mode=select 2>/dev/null) || fail "route of $alert"
  [ "$out" = desk ] || fail "$alert goes to '$out', not to the desk"
done
out=$(cd "$source/tests" && promtool test rules netcheck-alerts-test.yml 2>&1) \
  || fail "rule tests: $out"
grep -q SUCCESS <<<"$out" || fail "rule tests said: $out"
echo "prometheus examples: agent and centre configurations, rules, rule tests and alertmanager good"
