#!/usr/bin/env bash
# The Debian packages, end to end on this machine: build the source package and the binary
# package (dpkg-buildpackage, through scripts/package) for another test host, check the files,
# dependencies and lintian on both, install it with apt-get, run the installed program
# (--version, --help and bad arguments without a display, the window under Xvfb), check its
# service unit, remove it and purge it and check that nothing of it is left. It builds from a
# copy of the source tree, so nothing is written into the tree, and it never removes a netcheck
# package that it did not install itself.
#   package_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }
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
  ./usr/share/doc/netcheck/examples/netcheck-alerts.yml \
  ./usr/share/doc/netcheck/examples/prometheus-agent.yml \
  ./usr/share/icons/hicolor/scalable/apps/netcheck.svg ./usr/share/man/man1/netcheck.1.gz \
  ./lib/systemd/system/netcheck@.service | sort)
[ "$files" = "$expected" ] || fail "files: $files"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libpq5 libcurl4 libmicrohttpd12 libc6; do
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
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$scratch/display")
QT_QPA_PLATFORM=xcb /usr/bin/netcheck 2>/dev/null &
app=$!
timeout 20 xdotool search --sync --onlyvisible --name '^netcheck$' >/dev/null || fail "no window"
kill "$app"; wait "$app" 2>/dev/null || true

apt-get remove -y -q netcheck >/dev/null
for path in $expected; do
  [ ! -e "${path#.}" ] || fail "left behind after remove: ${path#.}"
done
[ ! -e /usr/share/doc/netcheck ] || fail "left behind: /usr/share/doc/netcheck"
# With no conffiles, remove leaves nothing to purge; dpkg --purge says so and succeeds.
dpkg --purge netcheck >/dev/null
status=$(dpkg-query -W -f='${db:Status-Abbrev}' netcheck 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "un " ] || fail "dpkg still knows netcheck after purge: '$status'"
echo "package $(basename "$deb"): files, Depends, lintian (source and binary), install, run," \
  "unit, remove, purge all good"
