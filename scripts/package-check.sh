#!/usr/bin/env bash
# shellcheck disable=SC2317  # the checks' functions run through check()
# Builds the Debian package (scripts/package.sh), installs it with apt, runs the installed
# /usr/bin/sqlsift on the sample database of the test server and compares its output with that
# of the build tree's binary given as $1, checks that both man pages are found, that the nightly
# timer is installed and not enabled and that its script runs as the service runs it, and purges
# the package again, whatever happened. Needs the test server's SQLSIFT_TEST_* environment
# (scripts/test.sh sets it). Exit status 0 when every check passed.
#
# A sqlsift package that is installed already is put back afterwards as it was: before the
# check, dpkg-repack makes a package of its installed files, which is installed again at the
# end (with its automatic-install mark). Purging removes /var/lib/sqlsift and the metrics file of
# node_exporter, so what was there is copied aside first and put back at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
tree_binary=${1:?usage: $0 BUILD_TREE_SQLSIFT}
: "${SQLSIFT_TEST_HOST:?run through scripts/test.sh}" "${SQLSIFT_TEST_SOCKET:?}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -qq -o DPkg::Lock::Timeout=300)

work=$(mktemp -d /tmp/sqlsift-package.XXXXXX)
# Purges the package when dpkg knows it at all.
purge() {
  dpkg-query -W sqlsift >/dev/null 2>&1 || return 0
  $sudo apt-get purge "${apt_opts[@]}" sqlsift >/dev/null </dev/null || true
}

# The package found installed, repacked from its files, and whether apt had it as pulled in
# automatically.
found=""
found_auto=0
if dpkg-query -W -f='${Status}' sqlsift 2>/dev/null | grep -q 'install ok installed'; then
  mkdir "$work/found"
  (cd "$work/found" && $sudo dpkg-repack sqlsift >/dev/null) ||
    { echo "could not repack the installed sqlsift package" >&2; rm -rf "$work"; exit 1; }
  found=$(ls "$work"/found/sqlsift_*.deb)
  apt-mark showauto sqlsift | grep -qx sqlsift && found_auto=1
  echo "the installed sqlsift $(dpkg-query -W -f='${Version}' sqlsift) is put back afterwards" >&2
fi
# The nightly watch's files of an installed sqlsift, which the purge below removes.
state=/var/lib/sqlsift
metrics=/var/lib/prometheus/node-exporter/sqlsift.prom
mkdir "$work/state"
[ ! -e "$state" ] || $sudo cp -a "$state" "$work/state/sqlsift"
[ ! -e "$metrics" ] || $sudo cp -a "$metrics" "$work/state/sqlsift.prom"
# Whatever happens: our package goes, and the one found comes back.
restore() {
  purge
  if [ -e "$work/state/sqlsift" ]; then
    $sudo rm -rf "$state"
    $sudo cp -a "$work/state/sqlsift" "$state"
  fi
  [ ! -e "$work/state/sqlsift.prom" ] || $sudo cp -a "$work/state/sqlsift.prom" "$metrics"
  if [ -n "$found" ]; then
    if $sudo apt-get install "${apt_opts[@]}" --no-install-recommends "$found" >/dev/null \
         </dev/null; then
      [ "$found_auto" = 0 ] || $sudo apt-mark auto sqlsift >/dev/null
    else
      echo "could not put back the sqlsift package found installed; it is kept as $found" >&2
      return
    fi
  fi
  rm -rf "$work"
}
trap restore EXIT

deb=$(scripts/package.sh | tail -n 1)
[ -f "$deb" ] || { echo "no package built" >&2; exit 1; }

# Removed first: apt would keep an installed package of the same version in place of ours.
[ -z "$found" ] || purge
$sudo apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >/dev/null </dev/null

fail=0
check() {  # description, then the command
  local what=$1; shift
  if "$@"; then echo "ok: $what" >&2; else echo "FAILED: $what" >&2; fail=1; fi
}

mariadb --no-defaults --socket="$SQLSIFT_TEST_SOCKET" -uroot <sample/sample.sql

# Both binaries, as the sample's read-only account, with exactly the same environment.
run() {  # binary, name of the output files, arguments...
  local binary=$1 name=$2; shift 2
  local rc=0
  env -i PATH=/usr/bin:/bin TZ=UTC DB_HOST="$SQLSIFT_TEST_HOST" DB_PORT="$SQLSIFT_TEST_PORT" \
    DB_USER=sample_reader DB_PASSWORD=sample-pw DB_NAME=sample \
    "$binary" "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  echo "$rc" >>"$work/$name.out"
}
run /usr/bin/sqlsift installed
run "$tree_binary" tree
check "installed sqlsift writes what the build tree's writes" \
  cmp "$work/installed.out" "$work/tree.out"
check "the report holds the sample's 23 findings" \
  grep -q '^Findings: 23 total (High: 8, Medium: 14, Low: 1)$' "$work/installed.out"
run /usr/bin/sqlsift installed-json -json -output "$work/installed.json"
run "$tree_binary" tree-json -json -output "$work/tree.json"
check "installed sqlsift writes the same JSON report" cmp "$work/installed.json" "$work/tree.json"
check "sqlsift-all is installed and prints its usage" \
  bash -c '/usr/bin/sqlsift-all -h 2>&1 | grep -q -- "-output-dir string"'

pages=$(man -w sqlsift sqlsift-all 2>&1) || true
check "man -w finds both pages in the package" \
  test "$pages" = "/usr/share/man/man1/sqlsift.1.gz
/usr/share/man/man1/sqlsift-all.1.gz"
check "the copyright file is in place" test -s /usr/share/doc/sqlsift/copyright

# The nightly timer: installed with its man page, so verify checks Documentation= as well.
units=(/lib/systemd/system/sqlsift-all.service /lib/systemd/system/sqlsift-all.timer)
check "the nightly units are installed" test -f "${units[0]}" -a -f "${units[1]}"
check "the nightly script is installed" test -x /usr/lib/sqlsift/sqlsift-all-nightly
is_conffile() { dpkg-query -W -f='${Conffiles}\n' sqlsift | grep -q "^ $1 "; }
check "/etc/default/sqlsift-all is a conffile" is_conffile /etc/default/sqlsift-all
verifies_clean() { [ -z "$(systemd-analyze verify "$@" 2>&1)" ]; }
check "systemd-analyze verify passes on both units" verifies_clean "${units[@]}"
not_enabled() {
  [ "$(systemctl is-enabled sqlsift-all.timer 2>&1)" = disabled ] &&
    [ ! -e /etc/systemd/system/timers.target.wants/sqlsift-all.timer ]
}
check "the timer is not enabled" not_enabled
# The service's command with the installed settings file, the sample's login added, and every
# directory in $work: its baseline empty, so the sample's findings are all new (status 3).
cp /etc/default/sqlsift-all "$work/nightly.default"
echo "SQLSIFT_ALL_OPTS=\"-host $SQLSIFT_TEST_HOST -port $SQLSIFT_TEST_PORT -user sample_reader -no-defaults -include sample -jobs 1\"" \
  >>"$work/nightly.default"
nightly_rc=0
env -i PATH=/usr/bin:/bin DB_PASSWORD=sample-pw SQLSIFT_ALL_DEFAULTS="$work/nightly.default" \
  SQLSIFT_ALL_SCANS="$work/scans" SQLSIFT_ALL_BASELINE="$work/baseline" \
  SQLSIFT_ALL_TEXTFILE_DIR="$work/no-textfiles" \
  /usr/lib/sqlsift/sqlsift-all-nightly >"$work/nightly.out" 2>&1 || nightly_rc=$?
check "the nightly script ends with 3, the sample's findings new" test "$nightly_rc" = 3
newest_run=$(find "$work/scans" -mindepth 1 -maxdepth 1 -name '2*' | sort | tail -n 1)
check "the nightly run's report is the one sqlsift writes" \
  cmp "$work/installed.json" "$newest_run/sample.json"

purge
check "purge removes the binaries" test ! -e /usr/bin/sqlsift -a ! -e /usr/bin/sqlsift-all
check "purge removes the units and the settings file" \
  test ! -e "${units[0]}" -a ! -e "${units[1]}" -a ! -e /etc/default/sqlsift-all
trap - EXIT
restore
if [ -n "$found" ]; then
  check "the sqlsift package found installed is back" \
    test "$(dpkg-query -W -f='${Status}' sqlsift 2>/dev/null)" = "install ok installed"
fi
exit $fail
