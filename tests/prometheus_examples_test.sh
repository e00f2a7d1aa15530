#!/usr/bin/env bash
# The Prometheus examples the package ships, checked by the real promtool: the device's agent
# configuration as agent mode reads it, the centre's alert rules, and the rules' unit tests
# (tests/netcheck-alerts-test.yml), in which each alert fires when it should and stays quiet in
# the case next to it.
#   prometheus_examples_test.sh SOURCE_DIR
set -u
source=$1
examples=$source/packaging/examples
fail() { echo "prometheus examples: $*"; exit 1; }
command -v promtool >/dev/null || fail "no promtool (Debian package prometheus)"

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
out=$(cd "$source/tests" && promtool test rules netcheck-alerts-test.yml 2>&1) \
  || fail "rule tests: $out"
grep -q SUCCESS <<<"$out" || fail "rule tests said: $out"
echo "prometheus examples: agent configuration, rules and rule tests good"
