#!/usr/bin/env bash
# The end-to-end benchmark: builds in Release, generates and loads the data set (once per shape,
# size and seed; the loaded data directory is kept under build/bench-data/), starts a throwaway
# MariaDB server on loopback, and measures, interleaved, the median of several runs of each
# command. See bench/README.md.
#
#   bench/run.sh [--shape wordpress|mass|images|dense|multisite] [SIZE] [--pinned | --cpus N]
#                [--rounds N] [--tls]
#
#   --shape S   the data set (default wordpress): a WordPress site; 3 million short posts with
#               one script injection each (mass); 300 posts with a 3 MB data-URI image each
#               (images); 16,000 snippets of 64 KB of PHP and HTML dense with matches (dense);
#               2,000 small WordPress sites of ten tables each in one schema, 20,008 tables
#               (multisite)
#   SIZE        wordpress: MB of 10^6 bytes of value text (default 1000); multisite: sites
#               (default 2000); the other shapes: rows (default: the shape's own)
#   --pinned    pin the server and every client to the same CPUs (BENCH_CPUS, default 0,1)
#   --cpus N    the same on the first N CPUs of BENCH_CPUS; --cpus LIST (with a comma or a
#               dash: 2,3 or 5-5) on those CPUs
#   --rounds N  measured rounds (default 3; BENCH_ROUNDS)
#   --tls       every client over TLS, DB_SSL_MODE=BENCH_SSL_MODE (default required; verify-ca
#               and verify-identity with the server's CA); the baseline is left out
#
# Environment: BENCH_SEED (1), BENCH_TIMEOUT (seconds per command, 300; a command that runs
# out of time is not run again), BENCH_GREP=1 adds mysqldump | grep -P,
# BENCH_BUFFER_POOL_MB (the InnoDB buffer pool; default big enough to hold the set),
# BENCH_BASELINE (a second sqlsift binary, measured beside the one built here),
# BENCH_CLIENT_CPUS (pins only the clients, when not --pinned), BENCH_DD_FSYNC=1 (dd with
# conv=fsync), BENCH_COMMANDS (a subset of: floor mariadb baseline_human sqlsift_human
# baseline_json sqlsift_json dd_json dump_rg_nounicode dump_rg dump_grep, fetch: the
# fetch-only client on libmariadb, and sqlsift_all_J, baseline_all_J: sqlsift-all -jobs J, by
# default for the multisite shape only), BENCH_ALL_JOBS (the J of sqlsift-all, "1 8"; the
# baseline's sqlsift-all is the one beside BENCH_BASELINE), BENCH_TIMES_DIR (keeps each run's
# GNU time line there, as NAME.ROUND, with the JSON report's size in json_bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh

shape=wordpress
size=""
pinned=0
cpus_arg=""
rounds=${BENCH_ROUNDS:-3}
tls=0
usage() {
  echo "usage: $0 [--shape wordpress|mass|images|dense|multisite] [SIZE] [--pinned | --cpus N] [--rounds N] [--tls]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --shape) [ $# -ge 2 ] || usage; shape=$2; shift ;;
    --pinned) pinned=1 ;;
    --cpus) [ $# -ge 2 ] || usage; cpus_arg=$2; shift ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift ;;
    --tls) tls=1 ;;
    [0-9]*) size=$1 ;;
    *) usage ;;
  esac
  shift
done
case "$shape" in
  wordpress) size=${size:-1000} ;;
  mass | images | dense | multisite) size=${size:-0} ;;
  *) usage ;;
esac
seed=${BENCH_SEED:-1}
timeout_s=${BENCH_TIMEOUT:-300}
cpus=${BENCH_CPUS:-0,1}
client_cpus=${BENCH_CLIENT_CPUS:-}
# A CPU list (0-3,8) one CPU a line; status 1 when it is not one.
cpu_lines() {
  tr ',' '\n' <<<"$1" | awk -F- '
    NF == 1 && $1 ~ /^[0-9]+$/ {print $1; next}
    NF == 2 && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ && $1 + 0 <= $2 + 0 {
      for (i = $1; i <= $2; i++) print i
      next
    }
    {exit 1}'
}
# --cpus: pinned as --pinned is, to a list of its own or the first N of BENCH_CPUS.
pin_tag=-pinned
if [ -n "$cpus_arg" ]; then
  [ $pinned = 0 ] || { echo "--pinned or --cpus, not both" >&2; exit 2; }
  case "$cpus_arg" in
    *[,-]*) list=$(cpu_lines "$cpus_arg") || { echo "--cpus $cpus_arg: not a CPU list" >&2; exit 2; } ;;
    *[!0-9]* | "" | 0) usage ;;
    *)
      all_cpus=$(cpu_lines "$cpus") || { echo "BENCH_CPUS=$cpus: not a CPU list" >&2; exit 2; }
      [ "$(wc -l <<<"$all_cpus")" -ge "$cpus_arg" ] ||
        { echo "--cpus $cpus_arg: BENCH_CPUS=$cpus has fewer CPUs" >&2; exit 2; }
      list=$(head -n "$cpus_arg" <<<"$all_cpus") ;;
  esac
  cpus=$(paste -sd, <<<"$list")
  pin_tag=-cpus-$(wc -l <<<"$list")
  pinned=1
fi
[ "$rounds" -ge 1 ] && [ "$rounds" -le 20 ] || { echo "rounds must be 1..20" >&2; exit 2; }
bench_baseline
# The baseline may predate TLS: over TLS it is left out.
if [ $tls = 1 ] && [ -n "$baseline" ]; then
  echo "--tls: the baseline is left out" >&2
  baseline=""
fi

bench_build

# sqlsift-all, of this build and beside the baseline (when it is there).
have_all=0
[ -x "$build/sqlsift-all" ] && have_all=1
baseline_all=""
[ -n "$baseline" ] && [ -x "$(dirname "$baseline")/sqlsift-all" ] && baseline_all=$(dirname "$baseline")/sqlsift-all
all_jobs=${BENCH_ALL_JOBS:-1 8}
have_floor=0
[ -x "$build/bench/floor" ] && have_floor=1
have_fetch=0
[ -x "$build/bench/fetch_client" ] && have_fetch=1
have_sqlsift=0
"$build/sqlsift" -h 2>&1 | grep -q '^Usage of' && have_sqlsift=1

# The data directory is named by shape and size; the default size of a shape is "default".
name=$shape-$([ "$size" = 0 ] && echo default || echo "$size")
data=$root/build/bench-data/$name
results=$root/build/bench-results
mkdir -p "$results"
mode=$([ $pinned = 1 ] && echo "pinned-$cpus" || echo free)
[ $pinned = 0 ] && [ -n "$client_cpus" ] && mode="free server, clients on $client_cpus"
tag=$name$([ $pinned = 1 ] && echo "$pin_tag" || true)$([ $tls = 1 ] && echo "-tls-${BENCH_SSL_MODE:-required}" || true)
bench_work sqlsift-bench

bench_open_data "$data" "${BENCH_BUFFER_POOL_MB:-0}" 1 "$(bench_gen_args "$shape" "$size" "$seed" wpbench)"
conn=(--no-defaults -h "$DB_HOST" -P "$DB_PORT" -u "$DB_USER" "--password=$DB_PASSWORD"
      --max-allowed-packet=1G)
# The mariadb tools use TLS whenever the server offers it, which the throwaway server does: a
# plain run says --skip-ssl. With --tls, the floor, the fetch client and sqlsift take the DB_SSL_*
# variables, the tools the same mode in their own options.
if [ $tls = 1 ]; then
  export DB_SSL_MODE=${BENCH_SSL_MODE:-required}
  case "$DB_SSL_MODE" in
    required) conn+=(--ssl) ;;
    verify-ca | verify-identity)
      export DB_SSL_CA=$SQLSIFT_TEST_TLS_CA
      conn+=(--ssl-ca="$DB_SSL_CA" --ssl-verify-server-cert) ;;
    *) echo "BENCH_SSL_MODE: required, verify-ca or verify-identity" >&2; exit 2 ;;
  esac
  mode+=", TLS ($DB_SSL_MODE)"
else
  unset DB_SSL_MODE DB_SSL_CA
  conn+=(--skip-ssl)
fi

if [ $pinned = 1 ]; then
  bench_pin "$cpus"
else
  bench_pin
  [ -z "$client_cpus" ] || pin=(taskset -c "$client_cpus")
fi
client_threads=$("${pin[@]}" nproc)
server_cpus=$(bench_cpu_count "$spid")

tables=$(bench_admin -N -e "SELECT table_name FROM information_schema.tables WHERE
  table_schema = 'wpbench' AND table_type = 'BASE TABLE' ORDER BY table_name")
# The mariadb client reads its SELECTs from a file: thousands of tables pass the length one
# argument may have.
for t in $tables; do echo "SELECT * FROM \`$t\`;"; done >"$work/selects.sql"
data_length=$(bench_admin -N -e "SELECT SUM(data_length) FROM information_schema.tables
  WHERE table_schema = 'wpbench' AND table_type = 'BASE TABLE'")
grep_pattern=$(sed 's/.*/(?:&)/' bench/patterns.txt | paste -sd '|')

# One process under GNU time (and the CPU pin, and the time limit). Output goes under $work.
timed() {
  local out=$1 err=$2
  shift 2
  "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$work/time.1" timeout "$timeout_s" "$@" \
    >"$out" 2>"$err"
}
# A pipeline is timed process by process: its CPU time is the sum, its peak RSS the largest.
timed_pipe() {
  "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$work/time.1" timeout "$timeout_s" \
    mysqldump "${conn[@]}" --skip-extended-insert wpbench 2>"$work/dump.err" |
    "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$work/time.2" timeout "$timeout_s" \
      "$@" >"$work/pipe.count"
  local st=("${PIPESTATUS[@]}")
  # grep and rg exit with 1 when no line matched.
  [ "${st[1]}" = 0 ] || [ "${st[1]}" = 1 ] || return "${st[1]}"
  return "${st[0]}"
}

# The JSON commands write to the same path, so that their standard output (which names the
# file) can be compared too; after each run the file is moved to $work/<command>.json.
json_bytes=0
dd_flags=()
[ "${BENCH_DD_FSYNC:-0}" = 1 ] && dd_flags=(conv=fsync)
run_command() {
  case "$1" in
    floor) timed "$work/floor.out" "$work/floor.err" "$build/bench/floor" ;;
    fetch) timed "$work/fetch.out" "$work/fetch.err" "$build/bench/fetch_client" ;;
    mariadb)
      timed /dev/null "$work/mariadb.err" mariadb "${conn[@]}" --quick --batch --raw -N wpbench \
        <"$work/selects.sql" ;;
    sqlsift_human) timed "$work/$1.out" "$work/$1.err" "$build/sqlsift" ;;
    baseline_human) timed "$work/$1.out" "$work/$1.err" "$baseline" ;;
    sqlsift_json)
      timed "$work/$1.out" "$work/$1.err" "$build/sqlsift" -json -output "$work/findings.json" ;;
    baseline_json)
      timed "$work/$1.out" "$work/$1.err" "$baseline" -json -output "$work/findings.json" ;;
    sqlsift_all_* | baseline_all_*)
      local bin=$build/sqlsift-all
      case "$1" in baseline_*) bin=$baseline_all ;; esac
      rm -rf "$work/all.dir"
      timed "$work/$1.out" "$work/$1.err" env -u DB_NAME "$bin" -jobs "${1##*_}" \
        -include wpbench -output-dir "$work/all.dir" ;;
    dd_json)
      rm -f "$work/dd.out"
      timed /dev/null "$work/dd.err" dd if=/dev/zero of="$work/dd.out" bs=1M \
        count=$(( (json_bytes + 1048575) / 1048576 )) "${dd_flags[@]}"
      rm -f "$work/dd.out" ;;
    dump_rg) timed_pipe rg -c -f bench/patterns.txt ;;
    dump_rg_nounicode) timed_pipe rg --no-unicode -c -f bench/patterns.txt ;;
    dump_grep) timed_pipe grep -P -c "$grep_pattern" ;;
  esac
}

# Appends one line to $raw: name round wall_s cpu_s rss_kib server_cpu_s status, the CPU
# seconds of each process of a pipeline, user_s and sys_s. Each round's output of a scan is
# hashed into $work/<command>.sums, and its last round's kept (a JSON report as
# $work/<command>.json; sqlsift-all's is the -output-dir's wpbench.json).
raw=$work/raw.tsv
: >"$raw"
measure() {
  local name=$1 round=$2
  local s0 t0 t1 s1 status=0 cpu rss parts
  rm -f "$work"/time.* "$work/findings.json"
  # What earlier runs left in the page cache is written out first, so no run pays for another's.
  sync -f "$work"
  s0=$(server_ticks)
  t0=$(now_ns)
  run_command "$name" || status=$?
  t1=$(now_ns)
  s1=$(server_ticks)
  local report=$work/findings.json
  case "$name" in
    baseline_human | sqlsift_human | baseline_json | sqlsift_json | *_all_*) sha256sum <"$work/$name.out" | sed 's/^/out /' >>"$work/$name.sums" ;;
  esac
  case "$name" in *_all_*) report=$work/all.dir/wpbench.json ;; esac
  if [ -f "$report" ]; then
    json_bytes=$(stat -c %s "$report")
    sha256sum <"$report" | sed 's/^/json /' >>"$work/$name.sums"
    mv "$report" "$work/$name.json"
  fi
  # BENCH_TIMES_DIR keeps each run's GNU time line (user s, system s, RSS KiB) and the JSON
  # report's size, for the system time per GB of a report.
  if [ -n "${BENCH_TIMES_DIR:-}" ]; then
    cat "$work"/time.* >"$BENCH_TIMES_DIR/$name.$round" 2>/dev/null || true
    echo "$json_bytes" >"$BENCH_TIMES_DIR/json_bytes"
  fi
  cpu=$(bench_time_cpu "$work"/time.*)
  rss=$(bench_time_rss "$work"/time.*)
  parts=$(cat "$work"/time.* | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {printf "%s%.2f", n++ ? "+" : "", $1 + $2}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$round" \
    "$(bench_wall_s "$t0" "$t1")" "$cpu" "$rss" "$(bench_server_s "$s0" "$s1")" \
    "$status" "$parts" "$(cat "$work"/time.* | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {u += $1; s += $2} END {printf "%.2f\t%.2f", u, s}')" >>"$raw"
}

commands=()
[ $have_floor = 1 ] && commands+=(floor)
[ $have_fetch = 1 ] && commands+=(fetch)
commands+=(mariadb)
[ -n "$baseline" ] && commands+=(baseline_human)
[ $have_sqlsift = 1 ] && commands+=(sqlsift_human)
[ -n "$baseline" ] && commands+=(baseline_json)
[ $have_sqlsift = 1 ] && commands+=(sqlsift_json)
{ [ -n "$baseline" ] || [ $have_sqlsift = 1 ]; } && commands+=(dd_json)
# sqlsift-all on the one schema: by default for the multisite shape, otherwise when asked for.
if [ "$shape" = multisite ] || [ -n "${BENCH_COMMANDS:-}" ]; then
  for j in $all_jobs; do
    [ -n "$baseline_all" ] && commands+=("baseline_all_$j")
    [ $have_all = 1 ] && commands+=("sqlsift_all_$j")
  done
fi
commands+=(dump_rg_nounicode dump_rg)
[ "${BENCH_GREP:-0}" = 1 ] && commands+=(dump_grep)
if [ -n "${BENCH_COMMANDS:-}" ]; then
  # Keep the default order; drop what was not asked for or cannot run.
  chosen=()
  for c in "${commands[@]}"; do
    case " $BENCH_COMMANDS " in *" $c "*) chosen+=("$c") ;; esac
  done
  commands=("${chosen[@]}")
fi
[ ${#commands[@]} -gt 0 ] || { echo "no command to run" >&2; exit 2; }
# dd writes as much as the JSON report of the round before it.
case " ${commands[*]} " in
  *" dd_json "*)
    case " ${commands[*]} " in
      *" sqlsift_json "* | *" baseline_json "*) ;;
      *) echo "dd_json needs sqlsift_json or baseline_json" >&2; exit 2 ;;
    esac ;;
esac

label() {
  case "$1" in
    floor) echo "floor: project client reads every row, touches every byte" ;;
    fetch) echo "fetch: libmariadb client (\`mysql_use_result\`) reads every row, touches every byte" ;;
    mariadb) echo "\`mariadb --quick --batch --raw -N\`, every table" ;;
    sqlsift_human) echo "sqlsift, human report" ;;
    sqlsift_json) echo "sqlsift \`-json -output FILE\`" ;;
    baseline_human) echo "baseline sqlsift, human report" ;;
    baseline_json) echo "baseline sqlsift \`-json -output FILE\`" ;;
    dd_json) echo "\`dd bs=1M\` of the JSON report's size${dd_flags:+, conv=fsync}" ;;
    sqlsift_all_*) echo "\`sqlsift-all -jobs ${1##*_} -include wpbench -output-dir DIR\`" ;;
    baseline_all_*) echo "baseline \`sqlsift-all -jobs ${1##*_}\`" ;;
    dump_rg) echo "\`mysqldump --skip-extended-insert \\| rg -c\`, 17 expressions" ;;
    dump_rg_nounicode) echo "\`mysqldump --skip-extended-insert \\| rg --no-unicode -c\`, 17 expressions" ;;
    dump_grep) echo "\`mysqldump --skip-extended-insert \\| grep -P -c\`, 17 expressions" ;;
  esac
}

load_before=$(bench_load)
echo "== warm-up: reading every table once" >&2
if [ $have_floor = 1 ]; then measure floor 0; else measure mariadb 0; fi
: >"$raw"

timed_out=" "
for round in $(seq 1 "$rounds"); do
  for c in "${commands[@]}"; do
    case "$timed_out" in *" $c "*) continue ;; esac
    echo "== round $round: $c" >&2
    measure "$c" "$round"
    status=$(tail -n 1 "$raw" | cut -f 7)
    if [ "$status" = 124 ]; then
      echo "   out of time after $timeout_s s; not run again" >&2
      timed_out+="$c "
    elif [ "$status" != 0 ]; then
      echo "   failed with status $status" >&2
    fi
  done
done
load_after=$(bench_load)

# Every round of a scan must have printed and written the same; the last round's output is
# kept in $results, and the baseline's compared with this build's.
notes=()
findings=""
for c in "${commands[@]}"; do
  [ -f "$work/$c.sums" ] || continue
  for kind in out json; do
    n=$(awk -v k="$kind" '$1 == k' "$work/$c.sums" | sort -u | wc -l)
    [ "$n" -gt 1 ] && notes+=("WARNING: the $kind of $c differs between rounds ($n versions)")
  done
  cp "$work/$c.out" "$results/$tag-$c.out"
  if [ -f "$work/$c.json" ]; then
    mv "$work/$c.json" "$results/$tag-$c.json"
    [ -n "$findings" ] || findings=$(grep -c '"pattern":' "$results/$tag-$c.json" || true)
  fi
done
same() {
  if [ ! -f "$1" ] || [ ! -f "$2" ]; then echo "not compared"
  elif cmp -s "$1" "$2"; then echo "identical"
  else echo "DIFFERENT ($(cmp "$1" "$2" 2>&1 | head -n 1 | sed 's/.*: //'))"; fi
}
# sqlsift-all's report must be what sqlsift -json -output writes; its standard output (a summary
# line per schema) is compared between the builds.
for j in $all_jobs; do
  c=sqlsift_all_$j
  [ -f "$work/$c.out" ] || continue
  note="$(label "$c"): its report against sqlsift -json -output's $(same "$results/$tag-$c.json" "$results/$tag-sqlsift_json.json")"
  if [ -f "$work/baseline_all_$j.out" ]; then
    note+="; the baseline's against this build's: report $(same "$results/$tag-baseline_all_$j.json" "$results/$tag-$c.json"), standard output $(same "$results/$tag-baseline_all_$j.out" "$results/$tag-$c.out")"
  fi
  notes+=("$note")
done
if [ -n "$baseline" ]; then
  notes+=("baseline against this build: human report $(same "$results/$tag-baseline_human.out" "$results/$tag-sqlsift_human.out"); JSON file $(same "$results/$tag-baseline_json.json" "$results/$tag-sqlsift_json.json"), standard output with it $(same "$results/$tag-baseline_json.out" "$results/$tag-sqlsift_json.out")")
fi
# The fetch client must have read what the floor read; over TLS both name their cipher (sqlsift
# makes its sessions as the floor does).
if [ -f "$work/floor.out" ] && [ -f "$work/fetch.out" ]; then
  notes+=("fetch client against the floor: $(same "$work/fetch.out" "$work/floor.out")")
fi
for c in floor fetch; do
  [ -f "$work/$c.err" ] || continue
  notes+=("$c cipher: $(sed -n 's/^cipher: //p' "$work/$c.err")")
done

# Bytes of table data: what the floor touched, else the catalogue's data_length.
if [ $have_floor = 1 ]; then
  bytes=$(awk '{for (i = 1; i < NF; i++) if ($i == "bytes") print $(i + 1)}' "$work/floor.out")
  bytes_src="bytes of value text the floor read"
else
  bytes=$data_length
  bytes_src="information_schema data_length"
fi
rows=$(awk '{for (i = 1; i < NF; i++) if ($i == "rows") print $(i + 1)}' "$work/floor.out" \
  2>/dev/null || true)

ref=${commands[0]}
ref_wall=$(bench_col "$ref" 3); ref_cpu=$(bench_col "$ref" 4); ref_rss=$(bench_col "$ref" 5)
fetch_wall=$(bench_col fetch 3); fetch_cpu=$(bench_col fetch 4)
out=$results/results-$tag.md
{
  echo "## $shape set ($name), $mode, median of $rounds interleaved runs"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo |
    cut -d: -f2 | sed 's/^ //')); client may use $client_threads threads (nproc under its affinity), server $server_cpus CPUs; $(mariadbd --version 2>/dev/null | awk '{print $3}' ||
    true); base tables: $(wc -w <<<"$tables"); rows read: ${rows:-?};${findings:+ findings: $findings;} table data: $(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1e6}') MB ($bytes_src;"
  echo "data_length $(awk -v b="$data_length" 'BEGIN {printf "%.0f", b / 1e6}') MB). load average before: $load_before, after: $load_after.${baseline:+ baseline: $baseline.} CPU is user+sys of the client processes (GNU time), ns/B its nanoseconds per byte of table data; MB/s is table data per wall second; ratios are to the $ref, and the client CPU's to the fetch client's; medians except \"best wall\", the shortest run."
  echo
  echo "| command | wall s | best wall s | client CPU s | user s | sys s | client CPU ns/B | server CPU s | peak RSS MiB | MB/s | wall ÷ $ref | CPU ÷ $ref | CPU ÷ fetch | RSS ÷ $ref |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for c in "${commands[@]}"; do
    wall=$(bench_col "$c" 3)
    if [ -z "$wall" ]; then
      if awk -F '\t' -v n="$c" '$1 == n && $7 == 124 {f = 1} END {exit !f}' "$raw"; then
        echo "| $(label "$c") | > $timeout_s | | | | | | | | < $(awk -v b="$bytes" -v t="$timeout_s" 'BEGIN {printf "%.1f", b / 1e6 / t}') | > $(awk -v t="$timeout_s" -v r="$ref_wall" 'BEGIN {printf "%.0f", t / r}') | | | |"
      else
        echo "| $(label "$c") | failed | | | | | | | | | | | | |"
      fi
      continue
    fi
    cpu=$(bench_col "$c" 4); rss=$(bench_col "$c" 5); scpu=$(bench_col "$c" 6)
    L=$(label "$c") awk -v w="$wall" -v bw="$(bench_best "$c")" -v c="$cpu" -v r="$rss" -v s="$scpu" -v b="$bytes" \
      -v u="$(bench_col "$c" 9)" -v y="$(bench_col "$c" 10)" -v fc="$fetch_cpu" \
      -v rw="$ref_wall" -v rc="$ref_cpu" -v rr="$ref_rss" 'BEGIN {
        l = ENVIRON["L"]  # not -v, which would undo the backslash before a pipe
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.2f | %.1f | %.0f | %.2f | %.2f | %s | %.2f |\n",
          l, w, bw, c, u, y, (b > 0 ? c * 1e9 / b : 0), s, r / 1024, b / 1e6 / w, w / rw,
          (rc > 0 ? c / rc : 0), (fc > 0 ? sprintf("%.2f", c / fc) : ""), r / rr }'
  done
  echo
  # The JSON run's target: 1.10 times the floor plus the time to write a file of its size.
  dd_wall=$(bench_col dd_json 3)
  floor_wall=$(bench_col floor 3)
  if [ -n "$dd_wall" ] && [ -n "$floor_wall" ]; then
    echo "JSON report $(awk -v b="$json_bytes" 'BEGIN {printf "%.1f", b / 1e6}') MB; target = 1.10 × floor + dd = 1.10 × $floor_wall + $dd_wall = $(awk -v f="$floor_wall" -v d="$dd_wall" 'BEGIN {printf "%.2f", 1.1 * f + d}') s (dd $( [ ${#dd_flags[@]} -gt 0 ] && echo "with conv=fsync" || echo "without fsync, into the page cache like the report"), to the file system of the -output file)."
    for c in baseline_json sqlsift_json; do
      w=$(bench_col "$c" 3)
      [ -n "$w" ] || continue
      echo "- $(label "$c"): $w s, $(awk -v w="$w" -v f="$floor_wall" -v d="$dd_wall" 'BEGIN {printf "%.2f", w / (1.1 * f + d)}') × target"
    done
    echo
  fi
  # sqlsift-all on the one schema against sqlsift -json -output, of the same build.
  ratios=0
  for c in "${commands[@]}"; do
    case "$c" in *_all_*) ;; *) continue ;; esac
    w=$(bench_col "$c" 3); one=$(bench_col "${c%%_*}_json" 3)
    if [ -z "$w" ] || [ -z "$one" ]; then continue; fi
    ratios=1
    echo "- $(label "$c") ÷ $(label "${c%%_*}_json"): wall $(awk -v w="$w" -v o="$one" 'BEGIN {printf "%.2f (speed-up %.2f)", w / o, o / w}'), client CPU $(awk -v c="$(bench_col "$c" 4)" -v o="$(bench_col "${c%%_*}_json" 4)" 'BEGIN {printf "%.2f", (o > 0 ? c / o : 0)}')"
  done
  [ $ratios = 0 ] || echo
  # sqlsift against the C client library's fetch-only read, on the same transport.
  if [ -n "$fetch_wall" ]; then
    for c in "${commands[@]}"; do
      case "$c" in sqlsift_*) ;; *) continue ;; esac
      w=$(bench_col "$c" 3)
      [ -n "$w" ] || continue
      echo "- $(label "$c") ÷ fetch client: wall $(awk -v w="$w" -v f="$fetch_wall" 'BEGIN {printf "%.2f", w / f}'), client CPU $(awk -v c="$(bench_col "$c" 4)" -v f="$fetch_cpu" 'BEGIN {printf "%.2f", (f > 0 ? c / f : 0)}')"
    done
    echo
  fi
  for n in "${notes[@]}"; do echo "$n"; echo; done
} >"$out"
cp "$raw" "$results/raw-$tag.tsv"
for f in pipe.count floor.out fetch.out; do
  [ -f "$work/$f" ] && cp "$work/$f" "$results/$tag-$f"
done
cat "$out"
echo "(written to $out; every run in $results/raw-$tag.tsv; outputs in $results/$tag-*)" >&2
