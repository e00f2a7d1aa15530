#!/usr/bin/env bash
# The Debian packages, end to end on this machine: build the source package and the binary
# package (dpkg-buildpackage, through scripts/package) for another test host, check the files,
# dependencies and lintian on both, install it with apt-get, run the installed program
# (--version, --help and bad arguments without a display, the window under Xvfb), check its
# service unit, its settings file (a conffile of root's alone, every setting commented, no
# password), the user and group it creates and who may read the service's records, remove it
# and purge it and check that nothing of it is left. It builds from a
# copy of the source tree, so nothing is written into the tree, and it never removes a netcheck
# package that it did not install itself.
#   package_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/support/wait_until.sh"
installed() { dpkg-query -W -f='${Status}' netcheck 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  fail "a netcheck package is installed on this machine already ($(dpkg-query -W -f='${Version}' netcheck));" \
    "this test installs and removes its own, so remove that one first (apt-get remove netcheck)"
fi
scratch=$(mktemp -d /tmp/netcheck-package.XXXXXX)
xvfb=""
ours=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  if [ -n "$ours" ] && installed; then
    apt-get remove --purge -y -q netcheck >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The tree's files as they are now (committed or not, build directories and ignored files left
# out): scripts/package writes its out/ into the copy.
mkdir "$scratch/src"
git -C "$source" ls-files -z --cached --others --exclude-standard \
  | (cd "$source" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) \
  | tar -C "$source" --null -T - -cf - | tar -C "$scratch/src" -xf -
deb=$(NETCHECK_TEST_HOST=10.0.0.5 NETCHECK_PACKAGE_BUILD_DIR=$scratch/build \
  "$scratch/src/scripts/package" | tail -n 1)
[ -f "$deb" ] || fail "no package written"
[[ $(basename "$deb") =~ ^netcheck_0\.2\.0_[a-z0-9]+\.deb$ ]] || fail "package name $deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/netcheck ./usr/libexec/netcheck/netcheck-window \
  ./usr/share/applications/netcheck.desktop \
  ./usr/share/doc/netcheck/changelog.gz ./usr/share/doc/netcheck/copyright \
  ./usr/share/doc/netcheck/README.Debian \
  ./usr/share/doc/netcheck/field-guide.md ./usr/share/doc/netcheck/operator-guide.md \
  $(cd "$source/docs" && printf './usr/share/doc/netcheck/%s ' *.png) \
  ./usr/share/doc/netcheck/examples/alertmanager.yml \
  ./usr/share/doc/netcheck/examples/netcheck-alerts.yml \
  ./usr/share/doc/netcheck/examples/prometheus-agent.yml \
  ./usr/share/doc/netcheck/examples/prometheus-central.yml \
  ./usr/lib/sysusers.d/netcheck.conf ./etc/netcheck/netcheck.env \
  ./usr/share/lintian/overrides/netcheck \
  ./usr/share/icons/hicolor/scalable/apps/netcheck.svg ./usr/share/man/man1/netcheck.1.gz \
  ./lib/systemd/system/netcheck@.service | sort)
[ "$files" = "$expected" ] || fail "files: $files"
# The settings file: a conffile, root's alone in a folder of root's alone.
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/netcheck/netcheck.env ] \
  || fail "conffiles: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"
contents=$(dpkg-deb -c "$deb")
grep -Eq '^-rw------- root/root .* \./etc/netcheck/netcheck\.env$' <<<"$contents" \
  || fail "settings file in the package: $(grep netcheck.env <<<"$contents")"
grep -Eq '^drwx------ root/root .* \./etc/netcheck/$' <<<"$contents" \
  || fail "settings folder in the package: $(grep etc/netcheck/ <<<"$contents")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libpq5 libssl3 libcurl4 libmicrohttpd12 libsimdjson14 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
! grep -q civetweb <<<"$depends" || fail "Depends still names civetweb: $depends"
# The source package (.dsc) and the binary package, through the build's .changes.
changes=$(ls "$scratch"/build/netcheck_0.2.0_*.changes)
grep -q 'netcheck_0.2.0.dsc$' "$changes" || fail "no source package in $changes"
lintian=$(lintian --allow-root "$changes" 2>&1) || fail "lintian: $lintian"
echo "lintian on $(basename "$changes"): ${lintian:-no tags}"
if grep -E '^[EW]:' <<<"$lintian"; then fail "lintian errors or warnings"; fi
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-wayland ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
grep -q 'Categories=Network;' <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/netcheck.desktop) \
  || fail "desktop entry not in category Network"

ours=yes
apt-get install -y -q "$deb" >/dev/null
[ -x /usr/bin/netcheck ] || fail "not installed"
# The window's own program, which netcheck starts from ../libexec/netcheck/.
[ -x /usr/libexec/netcheck/netcheck-window ] || fail "window program not installed"
manual=$(zcat /usr/share/man/man1/netcheck.1.gz) || fail "manual page unreadable"
grep -q '^\.SH EXIT STATUS' <<<"$manual" || fail "manual page"
cp /lib/systemd/system/netcheck@.service "$scratch/netcheck@select.service"
out=$(systemd-analyze verify "$scratch/netcheck@select.service" 2>&1) || fail "unit: $out"
[ -z "$out" ] || fail "unit: $out"
! compgen -G '/etc/systemd/system/*.wants/netcheck@*' >/dev/null || fail "unit enabled on install"
! compgen -G '/var/lib/systemd/deb-systemd-helper-enabled/*netcheck*' >/dev/null \
  || fail "unit marked enabled on install"

# The settings as installed: every setting there is, each commented with its meaning, no value
# set, and never the password of this machine's tests.
settings=/etc/netcheck/netcheck.env
[ "$(stat -c '%U:%G %a' /etc/netcheck "$settings")" = "$(printf 'root:root 700\nroot:root 600')" ] \
  || fail "settings: $(stat -c '%n %U:%G %a' /etc/netcheck "$settings")"
! grep -Ev '^(#|$)' "$settings" || fail "a setting is not commented out"
for setting in TORVO_PG_PASSWORD PGPASSWORD PGPASSFILE NETCHECK_OPTIONS; do
  grep -Eq "^#$setting=" "$settings" || fail "$setting not in the settings"
  # Its meaning: the comment lines just above it.
  grep -B1 -E "^#$setting=" "$settings" | head -1 | grep -Eq '^# .' \
    || fail "$setting has no words on its meaning"
done
! grep -q $'\r' "$settings" || fail "settings with Windows line ends"
if [ -n "${TORVO_PG_PASSWORD:-}" ]; then
  ! grep -qF -- "$TORVO_PG_PASSWORD" "$settings" || fail "the settings hold the test password"
fi
grep -q "netcheck@select" /usr/share/doc/netcheck/README.Debian || fail "README.Debian"
grep -q '^## A service for devices without a screen' /usr/share/doc/netcheck/operator-guide.md \
  || fail "operator's guide"

# The service's user and group, and who reads its records: root and the group, nobody else.
[ "$(getent passwd netcheck | cut -d: -f6,7)" = /var/lib/netcheck:/usr/sbin/nologin ] \
  || fail "user netcheck: $(getent passwd netcheck)"
getent group netcheck >/dev/null || fail "no group netcheck"
install -d -o netcheck -g netcheck -m 0750 /var/lib/netcheck
# Two ticks as the service makes them (its user, its umask), in a namespace of their own.
(umask 0027; unshare -n setpriv --reuid=netcheck --regid=netcheck --clear-groups \
  env -i XDG_STATE_HOME=/var/lib/netcheck /usr/bin/netcheck --headless --mode reachability \
  --count 2 >/dev/null 2>&1) || true
[ "$(stat -c '%a' /var/lib/netcheck/netcheck /var/lib/netcheck/netcheck/ticks-*.jsonl)" \
  = "$(printf '750\n640')" ] || fail "records: $(ls -la /var/lib/netcheck/netcheck)"
member=$(setpriv --reuid=nobody --regid=nogroup --groups="$(getent group netcheck | cut -d: -f3)" \
  env -i /usr/bin/netcheck --report --system 2>&1) || fail "a member of netcheck: $member"
grep -q 'reachability run' <<<"$member" || fail "a member of netcheck read: $member"
status=0
other=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i /usr/bin/netcheck \
  --report --system 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -q 'cannot read the record folder /var/lib/netcheck/netcheck: Permission denied' <<<"$other" \
  || fail "another user ($status): $other"

version=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/netcheck --version)
[ "$version" = "netcheck 0.2.0 (test host 10.0.0.5)" ] || fail "--version said: $version"
# Read whole first: grep -q ends at its match, and a help longer than a pipe write would then
# end netcheck with SIGPIPE, failing the pipeline.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/netcheck --help) || fail "--help status"
grep -q TORVO_PG_PASSWORD <<<"$help" || fail "--help"
bad() { # bad ARGS...: exit status 2 and the hint, no crash
  local status=0 out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/netcheck "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "status $status for $(printf '%q ' "${@:1:3}")"
  grep -q "try 'netcheck --help'" <<<"$out" || fail "no hint for $(printf '%q ' "${@:1:3}")"
}
bad --bogus
bad -platform offscreen --bogus
bad "$(printf '\xff\xfe\x1b[31m')"
bad --style="$(printf '\xc3\x28')" extra
mapfile -t many < <(seq 1 20000)
bad "${many[@]}"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= /usr/bin/netcheck 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || fail "no display: status $status"
grep -q 'netcheck needs a graphical display' "$scratch/err" || fail "no display: $(cat "$scratch/err")"

exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 480x800x24 -nolisten tcp 2>/dev/null &
xvfb=$!
exec 3>&-
wait_until 5 test -s "$scratch/display" || fail "Xvfb gave no display number"
export DISPLAY=:$(cat "$scratch/display")
QT_QPA_PLATFORM=xcb /usr/bin/netcheck 2>/dev/null &
app=$!
timeout 20 xdotool search --sync --onlyvisible --name '^netcheck$' >/dev/null || fail "no window"
kill "$app"; wait "$app" 2>/dev/null || true

apt-get remove -y -q netcheck >/dev/null
for path in $expected; do
  [ "$path" = ./etc/netcheck/netcheck.env ] || [ ! -e "${path#.}" ] \
    || fail "left behind after remove: ${path#.}"
done
[ ! -e /usr/share/doc/netcheck ] || fail "left behind: /usr/share/doc/netcheck"
# Remove keeps the settings, purge takes them and the records.
[ -f "$settings" ] || fail "remove took the settings"
dpkg --purge netcheck >/dev/null
[ ! -e /etc/netcheck ] || fail "left behind after purge: /etc/netcheck"
[ ! -e /var/lib/netcheck ] || fail "left behind after purge: /var/lib/netcheck"
status=$(dpkg-query -W -f='${db:Status-Abbrev}' netcheck 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "un " ] || fail "dpkg still knows netcheck after purge: '$status'"
echo "package $(basename "$deb"): files, Depends, lintian (source and binary), install, run," \
  "unit, settings, user and records, remove, purge all good"
