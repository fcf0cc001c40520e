#!/usr/bin/env bash
# Scanning every schema of one server: times 16 sqlsift runs one after another (one per
# schema, each -json -output FILE) against sqlsift-all -jobs 1, 4 and 8 (when the build has
# sqlsift-all), interleaved over several rounds. The 16 schemas are WordPress-shaped sets of
# 250 MB each with different seeds, generated and loaded once (build/bench-data/). See
# bench/README.md.
#
#   bench/all.sh [--schemas N] [--size MB] [--jobs "1 4 8"] [--rounds N] [--pinned]
#
# Environment: BENCH_BASELINE (a second sqlsift, run one after another as well, its reports
# compared with this build's), BENCH_CPUS (for --pinned, default 0,1), BENCH_TIMEOUT (seconds
# per command, default 600), BENCH_BUFFER_POOL_MB.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh

schemas=16
size=250
jobs_list="1 4 8"
rounds=${BENCH_ROUNDS:-3}
pinned=0
usage() {
  echo "usage: $0 [--schemas N] [--size MB] [--jobs \"1 4 8\"] [--rounds N] [--pinned]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --schemas) [ $# -ge 2 ] || usage; schemas=$2; shift ;;
    --size) [ $# -ge 2 ] || usage; size=$2; shift ;;
    --jobs) [ $# -ge 2 ] || usage; jobs_list=$2; shift ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift ;;
    --pinned) pinned=1 ;;
    *) usage ;;
  esac
  shift
done
timeout_s=${BENCH_TIMEOUT:-600}
cpus=${BENCH_CPUS:-0,1}
bench_baseline

bench_build
have_all=0
[ -x "$build/sqlsift-all" ] && have_all=1

names=()
gen=()
for i in $(seq 1 "$schemas"); do
  names+=("$(printf 'wpbench_%02d' "$i")")
  gen+=("$(bench_gen_args wordpress "$size" "$i" "${names[-1]}")")
done
name=all-${schemas}x$size
data=$root/build/bench-data/$name
results=$root/build/bench-results
mkdir -p "$results"
tag=$name$([ $pinned = 1 ] && echo -pinned || true)
bench_work sqlsift-bench-all

bench_open_data "$data" "${BENCH_BUFFER_POOL_MB:-0}" 4 "${gen[@]}"
if [ $pinned = 1 ]; then bench_pin "$cpus"; else bench_pin; fi
server_cpus=$(bench_cpu_count "$spid")
client_threads=$("${pin[@]}" nproc)
bytes=$(awk '$1 == "total" {b += $4} END {print b}' "$data/manifest.txt")

# Runs BINARY once per schema, one after another; each run's GNU time line goes to $times.
sequential() {
  local bin=$1 dir=$2 times=$3 n status=0
  rm -rf "$dir"
  mkdir -p "$dir"
  : >"$times"
  for n in "${names[@]}"; do
    DB_NAME=$n "${pin[@]}" /usr/bin/time -f '%U %S %M' -a -o "$times" timeout "$timeout_s" \
      "$bin" -json -output "$dir/$n.json" >"$dir/$n.out" 2>"$dir/$n.err" || status=$?
  done
  return $status
}
# sqlsift-all over every schema; its reports go to DIR.
all_jobs() {
  local jobs=$1 dir=$2 times=$3
  rm -rf "$dir"
  mkdir -p "$dir"
  : >"$times"
  env -u DB_NAME "${pin[@]}" /usr/bin/time -f '%U %S %M' -a -o "$times" timeout "$timeout_s" \
    "$build/sqlsift-all" -jobs "$jobs" -output-dir "$dir" >"$work/all.out" 2>"$work/all.err"
}

commands=()
[ -n "$baseline" ] && commands+=(baseline_seq)
commands+=(sqlsift_seq)
if [ $have_all = 1 ]; then
  for j in $jobs_list; do commands+=("all_jobs_$j"); done
else
  echo "== $build/sqlsift-all does not exist: timing the runs one after another only" >&2
fi

raw=$work/raw.tsv
: >"$raw"
measure() {
  local c=$1 round=$2 s0 t0 t1 s1 status=0
  sync -f "$work"  # what earlier runs left in the page cache is written out first
  s0=$(server_ticks)
  t0=$(now_ns)
  case "$c" in
    baseline_seq) sequential "$baseline" "$work/$c" "$work/$c.time" || status=$? ;;
    sqlsift_seq) sequential "$build/sqlsift" "$work/$c" "$work/$c.time" || status=$? ;;
    all_jobs_*) all_jobs "${c#all_jobs_}" "$work/$c" "$work/$c.time" || status=$? ;;
  esac
  t1=$(now_ns)
  s1=$(server_ticks)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$round" \
    "$(bench_wall_s "$t0" "$t1")" "$(bench_time_cpu "$work/$c.time")" \
    "$(bench_time_rss "$work/$c.time")" "$(bench_server_s "$s0" "$s1")" "$status" >>"$raw"
  # Every round must write the same reports.
  (cd "$work/$c" && find . -name '*.json' -type f | sort | xargs -r sha256sum | sha256sum) \
    >>"$work/$c.sums"
}

label() {
  case "$1" in
    baseline_seq) echo "baseline sqlsift, $schemas runs one after another" ;;
    sqlsift_seq) echo "sqlsift, $schemas runs one after another" ;;
    all_jobs_*) echo "\`sqlsift-all -jobs ${1#all_jobs_}\`" ;;
  esac
}

load_before=$(bench_load)
echo "== warm-up: every schema once" >&2
sequential "$build/sqlsift" "$work/warm" "$work/warm.time"
for round in $(seq 1 "$rounds"); do
  for c in "${commands[@]}"; do
    echo "== round $round: $c" >&2
    measure "$c" "$round"
    st=$(tail -n 1 "$raw" | cut -f 7)
    [ "$st" = 0 ] || echo "   failed with status $st" >&2
  done
done
load_after=$(bench_load)

notes=()
for c in "${commands[@]}"; do
  n=$(sort -u "$work/$c.sums" | wc -l)
  [ "$n" -gt 1 ] && notes+=("WARNING: the reports of $c differ between rounds")
done
# Each schema's report against the sequential run's of this build: a report of sqlsift-all is
# looked for as DIR/<schema>.json.
compare() {
  local dir=$1 same=0 missing=0 differ=() n
  for n in "${names[@]}"; do
    if [ ! -f "$dir/$n.json" ]; then missing=$((missing + 1))
    elif cmp -s "$dir/$n.json" "$work/sqlsift_seq/$n.json"; then same=$((same + 1))
    else differ+=("$n"); fi
  done
  echo "$same of $schemas identical${differ:+, different: ${differ[*]}}$([ $missing -gt 0 ] && echo ", $missing not found as <schema>.json" || true)"
}
for c in "${commands[@]}"; do
  [ "$c" = sqlsift_seq ] && continue
  notes+=("$(label "$c") against sqlsift one after another: $(compare "$work/$c")")
done
findings=$(cat "$work"/sqlsift_seq/*.json | grep -c '"pattern":' || true)
mkdir -p "$results/$tag-reports"
rm -f "$results/$tag-reports"/*
cp "$work/sqlsift_seq"/*.json "$results/$tag-reports/"

ref=sqlsift_seq
ref_wall=$(bench_col $ref 3)
out=$results/results-$tag.md
{
  echo "## $schemas schemas of $size MB, $([ $pinned = 1 ] && echo "pinned-$cpus" || echo free), median of $rounds interleaved runs"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; the server may use $server_cpus CPUs, the client $client_threads threads; table data $(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1e6}') MB in $schemas schemas; findings: $findings; load average before: $load_before, after: $load_after.${baseline:+ baseline: $baseline.} CPU is user+sys of the client processes, peak RSS the largest process's."
  echo
  echo "| command | wall s | best wall s | client CPU s | server CPU s | peak RSS MiB | MB/s | wall ÷ one after another |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for c in "${commands[@]}"; do
    w=$(bench_col "$c" 3)
    if [ -z "$w" ]; then echo "| $(label "$c") | failed | | | | | | |"; continue; fi
    awk -v l="$(label "$c")" -v w="$w" -v bw="$(bench_best "$c")" -v c="$(bench_col "$c" 4)" \
      -v s="$(bench_col "$c" 6)" -v r="$(bench_col "$c" 5)" -v b="$bytes" -v rw="$ref_wall" 'BEGIN {
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f | %s |\n", l, w, bw, c, s,
          r / 1024, b / 1e6 / w, (rw > 0 ? sprintf("%.2f", w / rw) : "") }'
  done
  echo
  for n in "${notes[@]}"; do echo "$n"; echo; done
} >"$out"
cp "$raw" "$results/raw-$tag.tsv"
cat "$out"
echo "(written to $out; every run in $results/raw-$tag.tsv; this build's reports in $results/$tag-reports/)" >&2
