#!/usr/bin/env bash
# The end-to-end benchmark: builds in Release, generates and loads the data set (once per size
# and seed; the loaded data directory is kept under build/bench-data/), starts a throwaway
# MariaDB server on loopback, and measures, interleaved, the median of several runs of each
# command. See bench/README.md.
#
#   bench/run.sh [SIZE_MB] [--pinned] [--rounds N]
#
#   SIZE_MB     size of the data set in MB of 10^6 bytes of value text (default 1000)
#   --pinned    pin the server and every client to the same CPUs (BENCH_CPUS, default 0,1)
#   --rounds N  measured rounds (default 3; BENCH_ROUNDS)
#
# Environment: BENCH_SEED (1), BENCH_TIMEOUT (seconds per command, 300; a command that runs
# out of time is not run again), BENCH_GREP=1 adds mysqldump | grep -P,
# BENCH_BUFFER_POOL_MB (the InnoDB buffer pool; default big enough to hold the set),
# BENCH_COMMANDS (a subset of: floor mariadb sqlsift_human sqlsift_json dump_rg_nounicode
# dump_rg dump_grep).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

size=1000
pinned=0
rounds=${BENCH_ROUNDS:-3}
while [ $# -gt 0 ]; do
  case "$1" in
    --pinned) pinned=1 ;;
    --rounds) rounds=$2; shift ;;
    [0-9]*) size=$1 ;;
    *) echo "usage: $0 [SIZE_MB] [--pinned] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done
seed=${BENCH_SEED:-1}
timeout_s=${BENCH_TIMEOUT:-300}
cpus=${BENCH_CPUS:-0,1}
pool_mb=${BENCH_BUFFER_POOL_MB:-$(( size * 3 / 2 > 256 ? size * 3 / 2 : 256 ))}
[ "$rounds" -ge 1 ] && [ "$rounds" -le 20 ] || { echo "rounds must be 1..20" >&2; exit 2; }

scripts/install-deps.sh

build=$root/build/bench-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSQLSIFT_BUILD_BENCH=ON \
  -DSQLSIFT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

have_floor=0
[ -x "$build/bench/floor" ] && have_floor=1
have_sqlsift=0
"$build/sqlsift" -h 2>&1 | grep -q '^Usage of' && have_sqlsift=1

data=$root/build/bench-data/$size
srv=$data/server
results=$root/build/bench-results
mkdir -p "$results"
mode=$([ $pinned = 1 ] && echo "pinned-$cpus" || echo free)
tag=$size$([ $pinned = 1 ] && echo -pinned || true)
work=$(mktemp -d "/tmp/sqlsift-bench.XXXXXX")

server_started=0
cleanup() {
  if [ $server_started = 1 ]; then SQLSIFT_KEEP_DATA=1 scripts/db-server.sh stop "$srv"; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_server() {
  SQLSIFT_SERVER_OPTS="--innodb-buffer-pool-size=${pool_mb}M ${SQLSIFT_SERVER_OPTS:-}" \
    scripts/db-server.sh start "$srv"
  server_started=1
}
admin() { mariadb --no-defaults --socket="$srv/mysqld.sock" -uroot "$@"; }

# The loaded data directory is reused while the generator, the seed and the size are the same.
key="seed=$seed size=$size gen=$(sha256sum bench/gen_dataset.cpp | cut -c1-16)"
if [ -f "$data/loaded" ] && [ "$(cat "$data/loaded")" = "$key" ]; then
  echo "== reusing the loaded data set in $data" >&2
  start_server
else
  echo "== generating $size MB (seed $seed)" >&2
  rm -rf "$data"
  mkdir -p "$data"
  "$build/bench/gen_dataset" -out "$data/tsv" -size-mb "$size" -seed "$seed" >"$data/manifest.txt"
  start_server
  echo "== loading" >&2
  t0=$(date +%s)
  admin -e "SET GLOBAL innodb_flush_log_at_trx_commit=0"
  admin <"$data/tsv/schema.sql"
  admin <"$data/tsv/load.sql"
  admin -e "SET GLOBAL innodb_flush_log_at_trx_commit=1"
  echo "   loaded in $(( $(date +%s) - t0 )) s" >&2
  rm -rf "$data/tsv"
  echo "$key" >"$data/loaded"
fi

set -a
# shellcheck disable=SC1091
. "$srv/env"
set +a
spid=$(cat "$srv/server.pid")
export DB_HOST=$SQLSIFT_TEST_HOST DB_PORT=$SQLSIFT_TEST_PORT DB_USER=$SQLSIFT_TEST_USER
export DB_PASSWORD=$SQLSIFT_TEST_PASSWORD DB_NAME=wpbench
conn=(--no-defaults -h "$DB_HOST" -P "$DB_PORT" -u "$DB_USER" "--password=$DB_PASSWORD"
      --max-allowed-packet=1G)

pin=()
if [ $pinned = 1 ]; then
  taskset -a -p -c "$cpus" "$spid" >/dev/null
  pin=(taskset -c "$cpus")
fi

tables=$(admin -N -e "SELECT table_name FROM information_schema.tables WHERE table_schema =
  'wpbench' AND table_type = 'BASE TABLE' ORDER BY table_name")
selects=""
for t in $tables; do selects+="SELECT * FROM \`$t\`; "; done
data_length=$(admin -N -e "SELECT SUM(data_length) FROM information_schema.tables
  WHERE table_schema = 'wpbench' AND table_type = 'BASE TABLE'")
grep_pattern=$(sed 's/.*/(?:&)/' bench/patterns.txt | paste -sd '|')
clk=$(getconf CLK_TCK)

server_ticks() { awk '{print $14 + $15}' "/proc/$spid/stat"; }
now_ns() { date +%s%N; }

# One process under GNU time (and the CPU pin, and the time limit). Output goes under $work;
# the last round's output is kept in $results.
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

run_command() {
  case "$1" in
    floor) timed "$work/floor.out" "$work/floor.err" "$build/bench/floor" ;;
    mariadb)
      timed /dev/null "$work/mariadb.err" mariadb "${conn[@]}" --quick --batch --raw -N wpbench \
        -e "$selects" ;;
    sqlsift_human) timed "$work/human.txt" "$work/human.err" "$build/sqlsift" ;;
    sqlsift_json)
      timed "$work/json.out" "$work/json.err" "$build/sqlsift" -json -output "$work/findings.json" ;;
    dump_rg) timed_pipe rg -c -f bench/patterns.txt ;;
    dump_rg_nounicode) timed_pipe rg --no-unicode -c -f bench/patterns.txt ;;
    dump_grep) timed_pipe grep -P -c "$grep_pattern" ;;
  esac
}

# Appends one line to $raw: name round wall_s cpu_s rss_kib server_cpu_s status, and the CPU
# seconds of each process of a pipeline.
raw=$work/raw.tsv
: >"$raw"
measure() {
  local name=$1 round=$2
  local s0 t0 t1 s1 status=0 cpu rss parts
  rm -f "$work"/time.*
  s0=$(server_ticks)
  t0=$(now_ns)
  run_command "$name" || status=$?
  t1=$(now_ns)
  s1=$(server_ticks)
  if [ "$name" = sqlsift_json ] && [ -f "$work/findings.json" ]; then
    sha256sum <"$work/findings.json" >>"$work/json.sums"
  fi
  cpu=$(cat "$work"/time.* | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {c += $1 + $2} END {printf "%.2f", c}')
  rss=$(cat "$work"/time.* | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {if ($3 > m) m = $3} END {print m + 0}')
  parts=$(cat "$work"/time.* | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {printf "%s%.2f", n++ ? "+" : "", $1 + $2}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$round" \
    "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')" "$cpu" "$rss" \
    "$(awk -v a="$s0" -v b="$s1" -v k="$clk" 'BEGIN {printf "%.2f", (b - a) / k}')" \
    "$status" "$parts" >>"$raw"
}

commands=()
[ $have_floor = 1 ] && commands+=(floor)
commands+=(mariadb)
[ $have_sqlsift = 1 ] && commands+=(sqlsift_human sqlsift_json)
commands+=(dump_rg_nounicode dump_rg)
[ "${BENCH_GREP:-0}" = 1 ] && commands+=(dump_grep)
if [ -n "${BENCH_COMMANDS:-}" ]; then
  # Keep the default order; drop what was not asked for or cannot run yet.
  chosen=()
  for c in "${commands[@]}"; do
    case " $BENCH_COMMANDS " in *" $c "*) chosen+=("$c") ;; esac
  done
  commands=("${chosen[@]}")
fi
[ ${#commands[@]} -gt 0 ] || { echo "no command to run" >&2; exit 2; }

label() {
  case "$1" in
    floor) echo "floor: project client reads every row, touches every byte" ;;
    mariadb) echo "\`mariadb --quick --batch --raw -N\`, every table" ;;
    sqlsift_human) echo "sqlsift, human report" ;;
    sqlsift_json) echo "sqlsift \`-json -output FILE\`" ;;
    dump_rg) echo "\`mysqldump --skip-extended-insert \\| rg -c\`, 17 expressions" ;;
    dump_rg_nounicode) echo "\`mysqldump --skip-extended-insert \\| rg --no-unicode -c\`, 17 expressions" ;;
    dump_grep) echo "\`mysqldump --skip-extended-insert \\| grep -P -c\`, 17 expressions" ;;
  esac
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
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

# Every run of the scan must have found the same.
findings=""
if [ -f "$work/json.sums" ]; then
  if [ "$(sort -u "$work/json.sums" | wc -l)" -gt 1 ]; then
    echo "WARNING: the JSON reports of the rounds differ" >&2
  fi
  findings=$(grep -c '"pattern":' "$work/findings.json" || true)
fi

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

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
col() { awk -F '\t' -v n="$1" -v c="$2" '$1 == n && $7 == 0 {print $c}' "$raw" | median; }
best() { awk -F '\t' -v n="$1" '$1 == n && $7 == 0 {print $3}' "$raw" | sort -n | head -n 1; }

ref=${commands[0]}
ref_wall=$(col "$ref" 3); ref_cpu=$(col "$ref" 4); ref_rss=$(col "$ref" 5)
out=$results/results-$tag.md
{
  echo "## $size MB set, $mode, median of $rounds interleaved runs"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo |
    cut -d: -f2 | sed 's/^ //')); $(mariadbd --version 2>/dev/null | awk '{print $3}' ||
    true); rows read: ${rows:-?};${findings:+ findings: $findings;} table data: $(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1e6}') MB ($bytes_src;"
  echo "data_length $(awk -v b="$data_length" 'BEGIN {printf "%.0f", b / 1e6}') MB). load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg). CPU is user+sys of the client processes; MB/s is table data per wall second; ratios are to the $ref; medians except "best wall", the shortest run."
  echo
  echo "| command | wall s | best wall s | client CPU s | server CPU s | peak RSS MiB | MB/s | wall ÷ $ref | CPU ÷ $ref | RSS ÷ $ref |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for c in "${commands[@]}"; do
    wall=$(col "$c" 3)
    if [ -z "$wall" ]; then
      if awk -F '\t' -v n="$c" '$1 == n && $7 == 124 {f = 1} END {exit !f}' "$raw"; then
        echo "| $(label "$c") | > $timeout_s | | | | | < $(awk -v b="$bytes" -v t="$timeout_s" 'BEGIN {printf "%.1f", b / 1e6 / t}') | > $(awk -v t="$timeout_s" -v r="$ref_wall" 'BEGIN {printf "%.0f", t / r}') | | |"
      else
        echo "| $(label "$c") | failed | | | | | | | | |"
      fi
      continue
    fi
    cpu=$(col "$c" 4); rss=$(col "$c" 5); scpu=$(col "$c" 6)
    awk -v l="$(label "$c")" -v w="$wall" -v bw="$(best "$c")" -v c="$cpu" -v r="$rss" -v s="$scpu" -v b="$bytes" \
      -v rw="$ref_wall" -v rc="$ref_cpu" -v rr="$ref_rss" 'BEGIN {
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f | %.2f | %.2f | %.2f |\n",
          l, w, bw, c, s, r / 1024, b / 1e6 / w, w / rw, (rc > 0 ? c / rc : 0), r / rr }'
  done
  echo
} >"$out"
cp "$raw" "$results/raw-$tag.tsv"
for f in human.txt json.out findings.json rg.count pipe.count floor.out; do
  [ -f "$work/$f" ] && cp "$work/$f" "$results/$tag-$f"
done
cat "$out"
echo "(written to $out; every run in $results/raw-$tag.tsv)" >&2
