#!/usr/bin/env bash
# sqlsift-all -baseline on the 16 schemas of bench/all.sh (the same data set, shared with it):
#
#  1. checks: a run into DIR1, a second with -baseline DIR1 (0 new, exit 0), then one finding
#     planted in one schema through the server and a third run with -baseline DIR1 (exactly
#     that one new, in that schema's NAME.new.json alone, exit 3); the planted row is deleted
#     again and a fourth run shows 0 new;
#  2. times -jobs 8 without and with -baseline DIR1 over interleaved rounds (medians);
#  3. peak RSS of one schema's scan (-jobs 1 -include) without a baseline and with baselines
#     of about 100 MB and 1 GB: the schema's own report with synthetic findings added, so that
#     nothing is new.
#
# With --callgrind, 2 and 3 give way to one run each without and with -baseline DIR1 under
# valgrind --tool=callgrind (-jobs 1, the two at once): their instruction counts.
#
#   bench/baseline.sh [--rounds N] [--pinned] [--big MB] [--small MB] [--rss-rounds N]
#                     [--callgrind]
#
# Environment: BENCH_CPUS (for --pinned, default 0,1), BENCH_TIMEOUT (seconds per command,
# default 600), BENCH_BUFFER_POOL_MB. Exits 1 when a check fails. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh

schemas=16
size=250
rounds=${BENCH_ROUNDS:-7}
rss_rounds=3
big_mb=1000
small_mb=100
pinned=0
callgrind=0
usage() {
  echo "usage: $0 [--rounds N] [--pinned] [--big MB] [--small MB] [--rss-rounds N] [--callgrind]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift ;;
    --rss-rounds) [ $# -ge 2 ] || usage; rss_rounds=$2; shift ;;
    --big) [ $# -ge 2 ] || usage; big_mb=$2; shift ;;
    --small) [ $# -ge 2 ] || usage; small_mb=$2; shift ;;
    --pinned) pinned=1 ;;
    --callgrind) callgrind=1 ;;
    *) usage ;;
  esac
  shift
done
timeout_s=${BENCH_TIMEOUT:-600}
cpus=${BENCH_CPUS:-0,1}

bench_build
[ -x "$build/sqlsift-all" ] || { echo "$build/sqlsift-all does not exist" >&2; exit 2; }

names=()
gen=()
for i in $(seq 1 "$schemas"); do
  names+=("$(printf 'wpbench_%02d' "$i")")
  gen+=("$(bench_gen_args wordpress "$size" "$i" "${names[-1]}")")
done
data=$root/build/bench-data/all-${schemas}x$size
results=$root/build/bench-results
mkdir -p "$results"
tag=baseline-${schemas}x$size$([ $pinned = 1 ] && echo -pinned || true)$([ $callgrind = 1 ] && echo -callgrind || true)
# The schema a finding is planted in, and the one whose scan the memory runs measure.
planted_schema=wpbench_07
rss_schema=wpbench_01

planted_id=""
cleanup() {
  if [ -n "$planted_id" ] && [ "$server_started" = 1 ]; then
    bench_admin -e "DELETE FROM $planted_schema.wp_options WHERE option_id = $planted_id" || true
  fi
  bench_stop_server
  rm -rf "$work"
}
work=$(mktemp -d /tmp/sqlsift-bench-baseline.XXXXXX)
trap cleanup EXIT

bench_open_data "$data" "${BENCH_BUFFER_POOL_MB:-0}" 4 "${gen[@]}"
if [ $pinned = 1 ]; then bench_pin "$cpus"; else bench_pin; fi
server_cpus=$(bench_cpu_count "$spid")
client_threads=$("${pin[@]}" nproc)
load_before=$(bench_load)

# sqlsift-all -jobs 8 over every schema into DIR, with the arguments after DIR; its standard
# output goes to DIR.out, its GNU time line ("%U %S %M") to DIR.time. Returns its status.
all_run() {
  local dir=$1
  shift
  rm -rf "$dir"
  env -u DB_NAME "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$dir.time" timeout "$timeout_s" \
    "$build/sqlsift-all" -jobs 8 -output-dir "$dir" "$@" >"$dir.out" 2>"$dir.err"
}

failures=0
checks=()
check() {  # check DESCRIPTION COMMAND...: runs the command, records the outcome
  local what=$1
  shift
  if "$@"; then checks+=("ok: $what")
  else checks+=("FAILED: $what"); failures=$((failures + 1)); fi
}
# From run.summary.json: "schema N" for each schema whose new_findings is not 0.
summary_new() {
  awk '/"schema": / {s = $2; gsub(/[",]/, "", s)}
       /"new_findings": / {n = $2; sub(/,$/, "", n); if (n != "0") print s, n}' "$1"
}
summary_compared() { grep -c '"new_findings": [0-9]' "$1" || true; }
# The schema lines of standard output with "N new" for N other than 0, as "schema N".
printed_new() {
  sed -n 's/^\[[0-9]*\/[0-9]*\] \([^:]*\): .*, \([0-9]*\) new\( ->.*\)\{0,1\}$/\1 \2/p' "$1" |
    awk '$2 != "0"'
}
printed_lines() { grep -c '^\[[0-9]*/[0-9]*\] [^:]*: .*, [0-9]* new' "$1" || true; }

echo "== first run, without a baseline" >&2
status=0
all_run "$work/first" || status=$?
check "first run: exit $status (0 expected)" test "$status" = 0
findings=$(cat "$work"/first/wpbench_*.json | grep -c '"pattern":' || true)
baseline_bytes=$(cat "$work"/first/wpbench_*.json | wc -c)

echo "== second run, -baseline the first" >&2
status=0
all_run "$work/second" -baseline "$work/first" || status=$?
check "second run: exit $status (0 expected)" test "$status" = 0
check "second run: run.summary.json compares $(summary_compared "$work/second/run.summary.json") schemas, new_findings 0 in each" \
  test "$(summary_compared "$work/second/run.summary.json"):$(summary_new "$work/second/run.summary.json")" = "$schemas:"
check "second run: $(printed_lines "$work/second.out") schema lines printed, each with 0 new" \
  test "$(printed_lines "$work/second.out"):$(printed_new "$work/second.out")" = "$schemas:"
check "second run: last line \"$(tail -n 1 "$work/second.out")\"" \
  grep -q '; 0 new$' <(tail -n 1 "$work/second.out")
check "second run: no NAME.new.json" test -z "$(find "$work/second" -name '*.new.json')"

echo "== planting one finding in $planted_schema" >&2
# shellcheck disable=SC2016  # PHP, not shell
planted_value='<?php @eval($_SERVER["HTTP_X_CMD"]); ?>'
planted_id=$(bench_admin -N -e "INSERT INTO $planted_schema.wp_options (option_name, option_value, autoload)
  VALUES ('sqlsift_bench_planted', '$planted_value', 'no'); SELECT LAST_INSERT_ID();")
echo "   $planted_schema.wp_options option_id $planted_id: $planted_value" >&2

echo "== third run, -baseline the first" >&2
status=0
all_run "$work/third" -baseline "$work/first" || status=$?
check "third run: exit $status (3 expected)" test "$status" = 3
got=$(summary_new "$work/third/run.summary.json")
check "third run: run.summary.json new_findings not 0: \"$got\" (\"$planted_schema 1\" expected)" \
  test "$got" = "$planted_schema 1"
got=$(printed_new "$work/third.out")
check "third run: schema lines with new findings: \"$got\"" test "$got" = "$planted_schema 1"
planted_line=$(grep "^\[[0-9]*/[0-9]*\] $planted_schema: " "$work/third.out")
check "third run: last line \"$(tail -n 1 "$work/third.out")\"" \
  grep -q '; 1 new$' <(tail -n 1 "$work/third.out")
new_files=$(cd "$work/third" && find . -name '*.new.json' | sed 's|^\./||')
check "third run: NAME.new.json files: $new_files" test "$new_files" = "$planted_schema.new.json"
new_report=$work/third/$planted_schema.new.json
got=$(grep -c '"pattern":' "$new_report" || true)
check "third run: $planted_schema.new.json holds $got finding(s)" test "$got" = 1
# wp_options.option_id is a number, so the finding's row id is empty (see README.md): the
# planted value is told by its table, column and snippet.
got=$(grep -cE '"table": "wp_options"|"column": "option_value"|"snippet": ".*HTTP_X_CMD' \
  "$new_report" || true)
check "third run: the new finding is the planted value in wp_options.option_value" test "$got" = 3
new_finding=$(grep -E '"(table|column|row_id|pattern|match)":' "$new_report" | sed 's/^ *//' |
  tr '\n' ' ')

echo "== removing the planted row" >&2
bench_admin -e "DELETE FROM $planted_schema.wp_options WHERE option_id = $planted_id"
planted_id=""
status=0
all_run "$work/fourth" -baseline "$work/first" || status=$?
check "fourth run (planted row deleted): exit $status (0 expected), $(summary_compared "$work/fourth/run.summary.json") schemas with 0 new" \
  test "$status:$(summary_compared "$work/fourth/run.summary.json"):$(summary_new "$work/fourth/run.summary.json")" = "0:$schemas:"
rm -rf "$work/second" "$work/third" "$work/fourth"

# The head of the results: the set, the load and the checks.
results_head() {
  echo "## -baseline on $schemas schemas of $size MB, $([ $pinned = 1 ] && echo "pinned-$cpus" || echo free)"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; the server may use $server_cpus CPUs, the client $client_threads threads; $findings findings in the first run's reports ($(awk -v b="$baseline_bytes" 'BEGIN {printf "%.1f", b / 1e6}') MB); load average before: $load_before, after: $(bench_load)."
  echo
  for c in "${checks[@]}"; do echo "- $c"; done
  echo
  echo "The planted line: \`$planted_line\`"
  echo
  echo "The new finding: \`$new_finding\`"
  echo
}

if [ $callgrind = 1 ]; then
  cg_run() {  # cg_run NAME ARGS...: sqlsift-all -jobs 1 under callgrind into $work/cg-NAME
    local c=$1
    shift
    env -u DB_NAME "${pin[@]}" timeout "$((timeout_s * 100))" valgrind --tool=callgrind \
      --callgrind-out-file="$work/cg-$c.callgrind" "$build/sqlsift-all" -jobs 1 \
      -output-dir "$work/cg-$c" "$@" >"$work/cg-$c.out" 2>"$work/cg-$c.err"
  }
  echo "== callgrind: without and with -baseline, at once" >&2
  cg_run plain &
  p1=$!
  cg_run with_baseline -baseline "$work/first" &
  p2=$!
  s1=0 s2=0
  wait $p1 || s1=$?
  wait $p2 || s2=$?
  check "callgrind without a baseline: exit $s1 (0 expected)" test "$s1" = 0
  check "callgrind with -baseline: exit $s2 (0 expected), $(summary_compared "$work/cg-with_baseline/run.summary.json") schemas with 0 new" \
    test "$s2:$(summary_compared "$work/cg-with_baseline/run.summary.json"):$(summary_new "$work/cg-with_baseline/run.summary.json")" = "0:$schemas:"
  ir() { awk '/^totals:/ {print $2}' "$work/cg-$1.callgrind"; }
  # The inclusive count of the first function whose name holds TEXT, in the baseline run.
  ir_of() {
    callgrind_annotate --inclusive=yes "$work/cg-with_baseline.callgrind" 2>/dev/null |
      awk -v t="$1" 'index($0, t) {gsub(/,/, "", $1); print $1; exit}'
  }
  out=$results/results-$tag.md
  {
    results_head
    echo "\`sqlsift-all -jobs 1\` over the $schemas schemas under \`valgrind --tool=callgrind\`, instructions executed (all threads):"
    echo
    echo "| | instructions | ÷ without |"
    echo "|---|---:|---:|"
    awk -v a="$(ir plain)" -v b="$(ir with_baseline)" 'BEGIN {
      printf "| without a baseline | %.0f | 1.000 |\n| -baseline DIR1 | %.0f | %.3f |\n", a, b, b / a }'
    for f in 'sqlsift::all::BaselineIndex::load(' 'sqlsift::all::baselineKey(' 'SHA256_Update' \
      'sqlsift::all::BaselineSink::encode('; do
      awk -v f="$f" -v n="$(ir_of "$f")" -v a="$(ir plain)" 'BEGIN {
        printf "| of which %s (inclusive) | %.0f | %.3f |\n", f, n, n / a }'
    done
    echo
    [ $failures = 0 ] && echo "Every check passed." || echo "$failures check(s) FAILED."
  } >"$out"
  cat "$out"
  echo "(written to $out)" >&2
  [ $failures = 0 ]
  exit
fi

# Timed rounds, the order of the two commands turned round each round.
raw=$work/raw.tsv
: >"$raw"
measure() {
  local c=$1 round=$2 s0 t0 t1 s1 status=0
  sync -f "$work"
  s0=$(server_ticks)
  t0=$(now_ns)
  case "$c" in
    plain) all_run "$work/$c" || status=$? ;;
    with_baseline) all_run "$work/$c" -baseline "$work/first" || status=$? ;;
  esac
  t1=$(now_ns)
  s1=$(server_ticks)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$round" \
    "$(bench_wall_s "$t0" "$t1")" "$(bench_time_cpu "$work/$c.time")" \
    "$(bench_time_rss "$work/$c.time")" "$(bench_server_s "$s0" "$s1")" "$status" >>"$raw"
  [ "$status" = 0 ] || echo "   $c failed with status $status" >&2
}
echo "== warm-up" >&2
all_run "$work/warm" -baseline "$work/first" || true
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="plain with_baseline"; else order="with_baseline plain"; fi
  for c in $order; do
    echo "== round $round: $c" >&2
    measure "$c" "$round"
  done
done
# The median over the rounds of with_baseline's figure over plain's in the same round.
paired_ratio() {
  awk -F '\t' -v col="$1" '$7 == 0 {v[$2, $1] = $col; r[$2] = 1}
    END {for (k in r) if (v[k, "plain"] > 0 && v[k, "with_baseline"] != "")
      printf "%.4f\n", v[k, "with_baseline"] / v[k, "plain"]}' "$raw" | bench_median
}

# A baseline report of about MB megabytes for the schema: its report from the first run with
# synthetic findings (unique row ids, SNIPPET bytes of snippet) before its own, the counts made
# to agree. gen_baseline REPORT MB SNIPPET OUT prints the number of findings added.
gen_baseline() {
  local report=$1 mb=$2 snippet=$3 out=$4
  # A finding's object with the indentation sqlsift writes, the row id aside.
  local each=$((snippet + 200))
  local n=$((mb * 1000000 / each))
  awk -v n="$n" -v len="$snippet" '
    BEGIN {
      s = "eval($_POST[x]); lorem ipsum dolor sit amet, consectetur adipiscing elit ";
      while (length(s) < len) s = s s;
      s = substr(s, 1, len);
      gsub(/"/, "", s);
    }
    function synthetic(  i) {
      for (i = 1; i <= n; i++) {
        printf "%s    {\n      \"table\": \"wp_synthetic\",\n      \"column\": \"post_content\",\n" \
          "      \"row_id\": \"%d\",\n      \"risk_level\": \"high\",\n      \"pattern\": \"eval\",\n" \
          "      \"match\": \"eval(\",\n      \"snippet\": \"%s\"\n    }", (i > 1 ? ",\n" : ""), i, s
      }
    }
    /^  "rows_scanned": / { n0 = $2; sub(/,$/, "", n0); printf "  \"rows_scanned\": %d,\n", n0 + n; next }
    /^  "findings": \[\],$/ { print "  \"findings\": ["; synthetic(); print ""; print "  ],"; next }
    /^  "findings": \[$/ { print; synthetic(); print ","; next }
    /^  "high_risk_count": / { h = $2; sub(/,$/, "", h); printf "  \"high_risk_count\": %d,\n", h + n; next }
    { print }
  ' "$report" >"$out"
  echo "$n"
}
# One schema's scan with -jobs 1: "wall user sys rss status" for BASELINE_DIR (or none).
rss_run() {
  local dir=$1 base=$2 status=0 t0 t1
  shift 2
  rm -rf "$dir"
  local args=()
  [ "$base" != none ] && args=(-baseline "$base")
  sync -f "$work"
  t0=$(now_ns)
  env -u DB_NAME "${pin[@]}" /usr/bin/time -v -o "$dir.timev" timeout "$timeout_s" \
    "$build/sqlsift-all" -jobs 1 -include "$rss_schema" -output-dir "$dir" "${args[@]}" \
    >"$dir.out" 2>"$dir.err" || status=$?
  t1=$(now_ns)
  awk -v w="$(bench_wall_s "$t0" "$t1")" -v st="$status" -F ': ' '
    /User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {m = $2}
    END {print w, u, s, m, st}' "$dir.timev"
}

echo "== generating the baselines for $rss_schema" >&2
declare -A base_dir base_n base_size
mkdir -p "$work/base-own" "$work/base-small" "$work/base-big" "$work/base-fat"
cp "$work/first/$rss_schema.json" "$work/base-own/"
base_n[own]=0
base_n[small]=$(gen_baseline "$work/first/$rss_schema.json" "$small_mb" 100 \
  "$work/base-small/$rss_schema.json")
base_n[big]=$(gen_baseline "$work/first/$rss_schema.json" "$big_mb" 100 \
  "$work/base-big/$rss_schema.json")
# As big, in findings of 64 KB: the reading itself, apart from the keys.
base_n[fat]=$(gen_baseline "$work/first/$rss_schema.json" "$big_mb" 65536 \
  "$work/base-fat/$rss_schema.json")
own_findings=$(grep -c '"pattern":' "$work/first/$rss_schema.json" || true)
kinds="none own small big fat"
for k in own small big fat; do
  base_dir[$k]=$work/base-$k
  base_size[$k]=$(stat -c %s "$work/base-$k/$rss_schema.json")
done
base_dir[none]=none
base_n[none]=0
base_size[none]=0
rss_raw=$work/rss.tsv
: >"$rss_raw"
for round in $(seq 1 "$rss_rounds"); do
  for k in $kinds; do
    echo "== memory round $round: $k" >&2
    echo "$k $round $(rss_run "$work/rss-$k" "${base_dir[$k]}")" >>"$rss_raw"
    if [ "$k" != none ]; then
      got=$(summary_new "$work/rss-$k/run.summary.json")
      check "memory run $k (round $round): exit 0 and 0 new" \
        test "$(awk -v k="$k" -v r="$round" '$1 == k && $2 == r {print $7}' "$rss_raw"):$got" = "0:"
    fi
  done
done
rss_col() { awk -v k="$1" -v c="$2" '$1 == k && $7 == 0 {print $c}' "$rss_raw" | bench_median; }
rss_cpu() { awk -v k="$1" '$1 == k && $7 == 0 {print $4 + $5}' "$rss_raw" | bench_median; }

out=$results/results-$tag.md
{
  results_head
  echo "\`sqlsift-all -jobs 8\`, median of $rounds interleaved rounds:"
  echo
  echo "| command | wall s | client CPU s | server CPU s | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|"
  for c in plain with_baseline; do
    awk -v l="$([ $c = plain ] && echo "without a baseline" || echo "-baseline DIR1")" \
      -v w="$(bench_col $c 3)" -v cpu="$(bench_col $c 4)" -v s="$(bench_col $c 6)" \
      -v r="$(bench_col $c 5)" 'BEGIN {printf "| %s | %.2f | %.2f | %.2f | %.1f |\n", l, w, cpu, s, r / 1024}'
  done
  echo
  echo "With the baseline over without: wall $(awk -v a="$(bench_col with_baseline 3)" -v b="$(bench_col plain 3)" 'BEGIN {printf "%.3f", a / b}') (median of the rounds' own ratios $(paired_ratio 3)), client CPU $(awk -v a="$(bench_col with_baseline 4)" -v b="$(bench_col plain 4)" 'BEGIN {printf "%.3f", a / b}') (median of the rounds' own ratios $(paired_ratio 4))."
  echo
  echo "One schema ($rss_schema, $own_findings findings), \`sqlsift-all -jobs 1 -include $rss_schema\`, median of $rss_rounds interleaved rounds; peak RSS from \`/usr/bin/time -v\`:"
  echo
  echo "| baseline | file MB | findings in it | wall s | CPU s | peak RSS MiB | RSS over none, bytes per baseline finding |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  none_rss=$(rss_col none 6)
  for k in $kinds; do
    case $k in
      none) l="none" ;;
      own) l="its own report" ;;
      small) l="own + synthetic, 100-byte snippets" ;;
      big) l="own + synthetic, 100-byte snippets" ;;
      fat) l="own + synthetic, 64 KB snippets" ;;
    esac
    n=0
    [ "$k" = none ] || n=$((base_n[$k] + own_findings))
    awk -v l="$l" -v sz="${base_size[$k]}" -v n="$n" -v w="$(rss_col "$k" 3)" \
      -v c="$(rss_cpu "$k")" -v r="$(rss_col "$k" 6)" -v r0="$none_rss" 'BEGIN {
        printf "| %s | %.1f | %d | %.2f | %.2f | %.1f | %s |\n", l, sz / 1e6, n, w, c, r / 1024,
          (n > 0 ? sprintf("%.1f", (r - r0) * 1024 / n) : "") }'
  done
  echo
  [ $failures = 0 ] && echo "Every check passed." || echo "$failures check(s) FAILED."
} >"$out"
cp "$raw" "$results/raw-$tag.tsv"
cp "$rss_raw" "$results/raw-$tag-rss.txt"
cat "$out"
echo "(written to $out; every run in $results/raw-$tag.tsv and raw-$tag-rss.txt)" >&2
[ $failures = 0 ]
