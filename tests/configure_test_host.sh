#!/usr/bin/env bash
# Configure refuses a test host that is not a dotted IPv4 address, naming the setting.
#   configure_test_host.sh SOURCE_DIR
set -u
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for host in "" "localhost" "1.2.3" "1.2.3.4.5" "256.1.1.1" "1.2.3.04x" "::1" " 1.2.3.4" "1.2.3.4;rm"; do
  if out=$(cmake -S "$source" -B "$scratch/b" "-DNETCHECK_TEST_HOST=$host" 2>&1); then
    echo "accepted '$host'"; status=1
  elif ! grep -q "NETCHECK_TEST_HOST must be a dotted IPv4 address" <<<"$out"; then
    echo "refused '$host' without naming the setting:"; echo "$out"; status=1
  fi
  rm -rf "$scratch/b"
done
for host in "192.168.255.254"; do
  out=$(cmake -S "$source" -B "$scratch/b" "-DNETCHECK_TEST_HOST=$host" 2>&1)
  if grep -q "NETCHECK_TEST_HOST must be" <<<"$out"; then
    echo "refused the good address '$host'"; status=1
  fi
  rm -rf "$scratch/b"
done
exit $status
