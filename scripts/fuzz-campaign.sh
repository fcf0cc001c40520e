#!/usr/bin/env bash
# A long fuzzing campaign: runs every libFuzzer target until it has executed RUNS inputs, on at
# most SQLSIFT_FUZZ_CORES processes at once, then merges each target's corpus into a minimal one
# and writes it to fuzz/campaign/<target>/ (the inputs that add coverage beyond the seeds in
# fuzz/corpus/<target>/). scripts/fuzz.sh seeds its short pass with both.
#
#   scripts/fuzz-campaign.sh [RUNS_PER_TARGET]     (default 10000000)
#
# SQLSIFT_FUZZ_TARGETS picks targets by name (default all); SQLSIFT_FUZZ_CORES bounds the busy
# processes (default 6); SQLSIFT_FUZZ_CHUNK is the longest a single fuzzer process runs, in
# seconds (default 300). Work is split into such chunks so that slow targets get several
# processes side by side on one shared corpus and the cores stay busy to the end.
#
# The working corpora, every process's log (in logs/<start>-<pid>/) and summary.txt (the final
# stats of each process and the figures per target) stay in build/fuzz-campaign/, where a later
# campaign carries on.
# A crash stops that target (the others go on); its input is kept in build/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=${1:-10000000}
cores=${SQLSIFT_FUZZ_CORES:-6}
chunk=${SQLSIFT_FUZZ_CHUNK:-300}
for n in "$runs" "$cores" "$chunk"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then
    echo "usage: scripts/fuzz-campaign.sh [RUNS_PER_TARGET]" \
         "(SQLSIFT_FUZZ_CORES, SQLSIFT_FUZZ_CHUNK: positive numbers)" >&2
    exit 2
  fi
done
# shellcheck source=scripts/fuzz-lib.sh
. scripts/fuzz-lib.sh
targets=${SQLSIFT_FUZZ_TARGETS:-$fuzz_all_targets}

build=$fuzz_build_dir
work="$root/build/fuzz-campaign"
artifacts="$root/build/fuzz-artifacts"
# Each campaign logs into a folder of its own, so that campaigns side by side (on different
# targets) or one after another keep every log.
logs="$work/logs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$logs" "$artifacts"
# Campaigns side by side share the build: one builds at a time.
exec 9>"$work/build.lock"
flock 9
fuzz_build fuzz-campaign "$cores" "$logs/build.log"
flock -u 9
exec 9>&-
for t in $targets; do
  if [ ! -x "$build/fuzz_$t" ]; then
    echo "fuzz-campaign: no target $t" >&2
    exit 2
  fi
done

summary="$work/summary.txt"
log() { echo "$(date +%T) $*" | tee -a "$summary" >&2; }
log "campaign: $runs runs per target, $cores cores, chunks of at most $chunk s: $targets"

dict_for() { if [ -f "fuzz/dict/$1.dict" ]; then echo "-dict=fuzz/dict/$1.dict"; fi; }

declare -A left=() done_runs=() core_time=() rate=() jobs_of=() crashed=()
declare -A first_start=() last_end=()
declare -A job_target=() job_runs=() job_start=() job_log=()
seq=0
for t in $targets; do
  mkdir -p "$work/corpus/$t"
  for d in "fuzz/corpus/$t" "fuzz/campaign/$t"; do
    if [ -d "$d" ]; then cp -n "$d"/* "$work/corpus/$t"/ 2>/dev/null || true; fi
  done
  left[$t]=$runs done_runs[$t]=0 core_time[$t]=0 rate[$t]=0 jobs_of[$t]=0 crashed[$t]=""
done

# The next target to give a core: among those with runs not yet handed out, the one with the
# longest estimated time left; a target with no measured rate yet goes first, alone, for a
# short chunk that measures it.
pick() {
  local best="" best_time=-1 t est
  for t in $targets; do
    [ "${left[$t]}" -gt 0 ] && [ -z "${crashed[$t]}" ] || continue
    if [ "${rate[$t]}" = 0 ]; then
      [ "${jobs_of[$t]}" = 0 ] || continue
      echo "$t"
      return
    fi
    est=$(( left[$t] / rate[$t] ))
    if [ "$est" -gt "$best_time" ]; then best=$t best_time=$est; fi
  done
  echo "$best"
}

start_job() {
  local t=$1 n time_cap
  if [ "${rate[$t]}" = 0 ]; then
    n=${left[$t]} time_cap=$(( chunk < 60 ? chunk : 60 ))
  else
    n=$(( rate[$t] * chunk ))
    [ "$n" -le "${left[$t]}" ] || n=${left[$t]}
    # The time cap leaves room for a slower chunk; the runs end it first as a rule.
    time_cap=$(( chunk * 2 ))
  fi
  left[$t]=$(( left[$t] - n ))
  seq=$(( seq + 1 ))
  local logf="$logs/$t-$seq.log"
  # shellcheck disable=SC2046
  "$build/fuzz_$t" "$work/corpus/$t" $(dict_for "$t") "${fuzz_limits[@]}" -runs="$n" \
    -max_total_time="$time_cap" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    >"$logf" 2>&1 &
  local pid=$!
  job_target[$pid]=$t job_runs[$pid]=$n job_start[$pid]=$(date +%s) job_log[$pid]=$logf
  jobs_of[$t]=$(( jobs_of[$t] + 1 ))
  [ -n "${first_start[$t]:-}" ] || first_start[$t]=${job_start[$pid]}
}

finish_job() {
  local pid=$1 rc=$2 t=${job_target[$1]} logf=${job_log[$1]} now executed took
  now=$(date +%s)
  took=$(( now - job_start[$pid] ))
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logf" | tail -1)
  executed=${executed:-0}
  # Runs handed out but not done (a chunk ended by its time cap or a crash) go back.
  if [ "$executed" -lt "${job_runs[$pid]}" ]; then
    left[$t]=$(( left[$t] + job_runs[$pid] - executed ))
  fi
  done_runs[$t]=$(( done_runs[$t] + executed ))
  core_time[$t]=$(( core_time[$t] + took ))
  last_end[$t]=$now
  jobs_of[$t]=$(( jobs_of[$t] - 1 ))
  if [ "${core_time[$t]}" -gt 0 ]; then rate[$t]=$(( done_runs[$t] / core_time[$t] + 1 )); fi
  local final
  final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$logf" | tail -1 || true)
  log "fuzz_$t ${logf##*/}: exit $rc, $executed runs in $took s: ${final:-no DONE line}"
  if [ "$rc" != 0 ]; then
    crashed[$t]=${logf##*/}
    grep -E 'FUZZ CHECK FAILED|detail \(|ERROR: |SUMMARY: |Test unit written' "$logf" \
      | head -20 | tee -a "$summary" >&2 || true
  fi
  unset "job_target[$pid]" "job_runs[$pid]" "job_start[$pid]" "job_log[$pid]"
}

campaign_start=$(date +%s)
while true; do
  while [ "${#job_target[@]}" -lt "$cores" ]; do
    t=$(pick)
    [ -n "$t" ] || break
    start_job "$t"
  done
  [ "${#job_target[@]}" -gt 0 ] || break
  rc=0
  wait -n -p pid "${!job_target[@]}" || rc=$?
  finish_job "$pid" "$rc"
done
log "fuzzing took $(( $(date +%s) - campaign_start )) s of wall time"

# Merging: the seeds first, so that what is kept is what adds coverage beyond them.
merge_target() {
  local t=$1 fresh="$work/merge/$1"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  if [ -d "fuzz/corpus/$t" ]; then cp fuzz/corpus/"$t"/* "$fresh"/; fi
  "$build/fuzz_$t" -merge=1 "${fuzz_limits[@]}" "$fresh" "$work/corpus/$t" \
    >"$logs/$t-merge.log" 2>&1
  # The coverage the seeds and the kept inputs reach together.
  "$build/fuzz_$t" -runs=0 "${fuzz_limits[@]}" "$fresh" >"$logs/$t-final.log" 2>&1
  if [ -d "fuzz/corpus/$t" ]; then
    (cd "fuzz/corpus/$t" && for f in *; do rm -f "$fresh/$f"; done)
  fi
}
mkdir -p "$work/merge"
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  merge_target "$t" &
done
wait

size() {
  find "$1" -type f -printf '%s\n' |
    awk '{ n++; b += $1 } END { printf "%d files, %d bytes", n, b }'
}
status=0
for t in $targets; do
  rm -rf "fuzz/campaign/$t"
  mkdir -p fuzz/campaign
  cp -r "$work/merge/$t" "fuzz/campaign/$t"
  inited=$(grep -E '^#[0-9]+[[:space:]]+INITED' "$logs/$t-final.log" | tail -1 || true)
  per_core=$(( core_time[$t] > 0 ? done_runs[$t] / core_time[$t] : 0 ))
  log "fuzz_$t: ${done_runs[$t]} runs, ${core_time[$t]} core-s," \
      "$(( ${last_end[$t]:-0} - ${first_start[$t]:-0} )) s wall, $per_core exec/s per core;" \
      "corpus $(size "$work/corpus/$t") -> seeds $(size "fuzz/corpus/$t")" \
      "+ kept $(size "fuzz/campaign/$t"); merged corpus: ${inited:-?};" \
      "crash: ${crashed[$t]:-none}"
  if [ -n "${crashed[$t]}" ] || [ "${done_runs[$t]}" -lt "$runs" ]; then status=1; fi
done
exit $status
