#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB server and runs the whole test
# suite against it; the server is stopped whatever happens.
#
# SQLSIFT_BUILDS selects the builds to test, any of "plain", "sanitize" (ASan and UBSan) and
# "tsan" (ThreadSanitizer); default all three. Each build runs every test.
# Then the Debian package is built, installed, checked against the first build and purged
# (scripts/package-check.sh).
# SQLSIFT_JOBS caps the build jobs (default: the CPU count).
# Then a short fuzz pass runs every libFuzzer target for SQLSIFT_FUZZ_SECONDS each (default 20;
# 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=${SQLSIFT_JOBS:-$(nproc)}  # build jobs; scripts/package.sh takes the same
builds=${SQLSIFT_BUILDS:-plain sanitize tsan}

server_dir=$(mktemp -d /tmp/sqlsift-test.XXXXXX)
trap 'scripts/db-server.sh stop "$server_dir"' EXIT
scripts/db-server.sh start "$server_dir"
set -a
# shellcheck disable=SC1091
. "$server_dir/env"
set +a
export SQLSIFT_SERVER_SCRIPT="$root/scripts/db-server.sh" SQLSIFT_SERVER_DIR="$server_dir"

status=0
passed=0
failed=0
skipped=0
for build in $builds; do
  case "$build" in
    plain) flags=(-DSQLSIFT_SANITIZE=OFF -DSQLSIFT_TSAN=OFF) ;;
    sanitize) flags=(-DSQLSIFT_SANITIZE=ON -DSQLSIFT_TSAN=OFF) ;;
    tsan) flags=(-DSQLSIFT_SANITIZE=OFF -DSQLSIFT_TSAN=ON) ;;
    *) echo "unknown build: $build" >&2; exit 2 ;;
  esac
  dir="$root/build/test-$build"
  echo "== $build build" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -f "$dir/gtest-results.xml"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure || status=1
  # The test binary's own counts; a binary that died before writing them counts as one failure.
  summary=$(grep -o -m1 '<testsuites [^>]*>' "$dir/gtest-results.xml" 2>/dev/null || true)
  if [[ "$summary" =~ tests=\"([0-9]+)\"\ failures=\"([0-9]+)\"\ disabled=\"([0-9]+)\"\ errors=\"([0-9]+)\" ]]; then
    s=$(grep -c 'result="skipped"' "$dir/gtest-results.xml" || true)
    f=$((BASH_REMATCH[2] + BASH_REMATCH[4]))
    passed=$((passed + BASH_REMATCH[1] - BASH_REMATCH[3] - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
  else
    failed=$((failed + 1))
  fi
done

# The Debian package: built from the tree, installed, its sqlsift run on the sample database and
# compared with the build tree's, its man pages found, and purged again. One pass or failure.
echo "== package check" >&2
if SQLSIFT_JOBS=$jobs scripts/package-check.sh "$root/build/test-${builds%% *}/sqlsift" </dev/null; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

fuzz_seconds=${SQLSIFT_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz pass, ${fuzz_seconds} s per target" >&2
  if scripts/fuzz.sh "$fuzz_seconds"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
fi
[ "$failed" -eq 0 ] || status=1
echo "sqlsift: $passed passed, $failed failed, $skipped skipped"
exit $status
