#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/CMakeLists.txt, clang) and runs each for a bounded time on
# a temporary copy of its committed corpus (the seeds in fuzz/corpus/<target>/ and the inputs a
# campaign kept in fuzz/campaign/<target>/), so that the committed corpus stays small. Prints the
# executions per target; exits non-zero when any target crashed, hung, ran out of memory or
# could not run.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 20: a short pass for CI)
#
# SQLSIFT_FUZZ_TARGETS picks targets by name (e.g. "matcher packet"); the default is all.
# SQLSIFT_FUZZ_JOBS runs that many targets at once (default 1: one core, one target at a time,
# so every target gets the same time whatever the machine).
# SQLSIFT_JOBS caps the build jobs (default: the CPU count).
# A crashing input is kept under build/fuzz-artifacts/; run it again with
#   build/fuzz/fuzz_<target> build/fuzz-artifacts/<file>
# (SQLSIFT_FUZZ_VERBOSE=1 makes the MySQL client targets say what each packet led to).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi
# shellcheck source=scripts/fuzz-lib.sh
. scripts/fuzz-lib.sh
targets=${SQLSIFT_FUZZ_TARGETS:-$fuzz_all_targets}
parallel=${SQLSIFT_FUZZ_JOBS:-1}
if ! [[ "$parallel" =~ ^[0-9]+$ ]] || [ "$parallel" -lt 1 ]; then
  echo "fuzz: SQLSIFT_FUZZ_JOBS must be a positive number" >&2
  exit 2
fi

build=$fuzz_build_dir
work=$(mktemp -d /tmp/sqlsift-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
fuzz_build fuzz "${SQLSIFT_JOBS:-$(nproc)}" "$work/build.log"

artifacts="$root/build/fuzz-artifacts"
mkdir -p "$artifacts"

# Runs one target on a copy of its seeds; leaves its exit status in $work/$t.rc.
run_target() {
  local t=$1 binary="$build/fuzz_$1" corpus="$work/$1" rc=0
  local dict=()
  mkdir -p "$corpus"
  # The hand-made seeds and what the last campaign kept beyond them (scripts/fuzz-campaign.sh).
  for seeds in "fuzz/corpus/$t" "fuzz/campaign/$t"; do
    if [ -d "$seeds" ]; then cp "$seeds"/* "$corpus"/; fi
  done
  if [ -f "fuzz/dict/$t.dict" ]; then dict=(-dict="fuzz/dict/$t.dict"); fi
  "$binary" "$corpus" "${dict[@]}" "${fuzz_limits[@]}" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}

status=0
for t in $targets; do
  if [ ! -x "$build/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 2
  fi
done
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$t" &
done
wait

printf '%-18s %12s %10s %8s  %s\n' target executions exec/s corpus result
for t in $targets; do
  log="$work/$t.log"
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  files=$(find "$work/$t" -type f | wc -l)
  if [ "$rc" = 0 ]; then
    result=ok
  else
    result="FAILED (exit $rc)"
    status=1
  fi
  printf '%-18s %12s %10s %8s  %s\n' "fuzz_$t" "${runs:-?}" "${rate:-?}" "$files" "$result"
  if [ "$rc" != 0 ]; then
    # The report: what failed, where, and the saved input.
    grep -E 'FUZZ CHECK FAILED|detail \(|ERROR: |SUMMARY: |^    #[0-9]+ |Test unit written' \
      "$log" | head -60 >&2 || tail -40 "$log" >&2
  fi
done
exit $status
