# shellcheck shell=bash
# Shared by bench/run.sh, bench/all.sh and bench/soak.sh (sourced from the repository's root):
# the Release build, the loaded data sets kept under build/bench-data/, and the throwaway server.

root=$(pwd)
build=$root/build/bench-release

# Installs what is missing and builds sqlsift, the floor and the generator in Release.
bench_build() {
  scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSQLSIFT_BUILD_BENCH=ON \
    -DSQLSIFT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${BENCH_BUILD_JOBS:-6}" >/dev/null
}

# The arguments of gen_dataset for a shape: bench_gen_args SHAPE SIZE SEED DB, where SIZE is MB
# for wordpress, sites for multisite and rows for the others (0 for the shape's default).
bench_gen_args() {
  local shape=$1 size=$2 seed=$3 db=$4
  case "$shape" in
    wordpress) echo "-shape wordpress -size-mb $size -seed $seed -db $db" ;;
    mass | images | dense)
      if [ "$size" = 0 ]; then echo "-shape $shape -seed $seed -db $db"
      else echo "-shape $shape -rows $size -seed $seed -db $db"; fi ;;
    multisite)
      if [ "$size" = 0 ]; then echo "-shape multisite -seed $seed -db $db"
      else echo "-shape multisite -sites $size -seed $seed -db $db"; fi ;;
    *) echo "unknown shape: $shape" >&2; return 2 ;;
  esac
}

server_started=0
srv=""
# Opens a loaded data set: bench_open_data DIR POOL_MB LOAD_JOBS GEN_ARGS...
#
# Each GEN_ARGS is one gen_dataset argument list (one schema). The loaded data directory is kept
# in DIR/server and reused while DIR/loaded holds the same key: the generator's source hash and
# the argument lists. Otherwise the schemas are generated under DIR/tsv, loaded with LOAD DATA
# INFILE (LOAD_JOBS schemas at a time) and the text files removed. POOL_MB 0 sizes the buffer
# pool to 1.5 times the data (at least 256 MB). Starts the server, sets srv, spid and the DB_*
# variables (DB_NAME to the first schema).
bench_open_data() {
  local data=$1 pool=$2 jobs=$3
  shift 3
  local key
  key="gen=$(sha256sum bench/gen_dataset.cpp | cut -c1-16)"
  local a
  for a in "$@"; do key+=" | $a"; done
  srv=$data/server
  local fresh=0
  if [ -f "$data/loaded" ] && [ "$(cat "$data/loaded")" = "$key" ]; then
    echo "== reusing the loaded data set in $data" >&2
  else
    fresh=1
    rm -rf "$data"
    mkdir -p "$data/tsv"
    local i=0
    : >"$data/manifest.txt"
    echo "== generating $# schema(s) in $data" >&2
    for a in "$@"; do
      i=$((i + 1))
      # shellcheck disable=SC2086
      "$build/bench/gen_dataset" -out "$data/tsv/$i" $a >"$data/tsv/$i.manifest"
      { echo "# gen_dataset $a"; cat "$data/tsv/$i.manifest"; } >>"$data/manifest.txt"
    done
  fi
  local auto_pool=0
  if [ "$pool" = 0 ]; then
    auto_pool=1
    pool=$(awk '$1 == "total" {b += $4} END {p = int(b / 1e6 * 1.5); print (p > 256 ? p : 256)}' \
      "$data/manifest.txt")
  fi
  SQLSIFT_SERVER_OPTS="--innodb-buffer-pool-size=${pool}M ${SQLSIFT_SERVER_OPTS:-}" \
    scripts/db-server.sh start "$srv"
  server_started=1
  if [ $fresh = 1 ]; then
    echo "== loading" >&2
    local t0; t0=$(date +%s)
    bench_admin -e "SET GLOBAL innodb_flush_log_at_trx_commit=0"
    local d running=0
    rm -f "$data/load-failed"
    for d in "$data"/tsv/*/; do
      { bench_admin <"$d/schema.sql" && bench_admin <"$d/load.sql"; } ||
        echo "$d" >>"$data/load-failed" &
      running=$((running + 1))
      if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
    done
    wait
    if [ -f "$data/load-failed" ]; then
      echo "loading failed: $(cat "$data/load-failed")" >&2
      return 1
    fi
    bench_admin -e "SET GLOBAL innodb_flush_log_at_trx_commit=1"
    echo "   loaded in $(( $(date +%s) - t0 )) s" >&2
    rm -rf "$data/tsv"
    echo "$key" >"$data/loaded"
  fi
  bench_size_server "$auto_pool" "$pool" || return 1
  set -a
  # shellcheck disable=SC1091
  . "$srv/env"
  set +a
  # shellcheck disable=SC2034  # used by the scripts that source this file
  spid=$(cat "$srv/server.pid")
  export DB_HOST=$SQLSIFT_TEST_HOST DB_PORT=$SQLSIFT_TEST_PORT DB_USER=$SQLSIFT_TEST_USER
  export DB_PASSWORD=$SQLSIFT_TEST_PASSWORD
  DB_NAME=$(awk '{for (i = 1; i < NF; i++) if ($i == "-db") {print $(i + 1); exit}}' <<<"$1")
  export DB_NAME
}

# The pool sized from the value text is too small for a set of many small tables, whose pages
# are mostly InnoDB's own, and the server's default table caches (400 definitions, 2,000 open
# tables) hold a tenth of a multisite's tables: every run would read pages back from the page
# cache and every table's definition from its file, so the runs would measure that. When the
# set's tables outnumber the caches or its pages outgrow an automatic pool, the server is
# restarted with caches for every table and a pool of 1.5 times the pages.
# bench_size_server AUTO_POOL POOL_MB
bench_size_server() {
  local auto=$1 pool=$2 bytes tables
  read -r bytes tables < <(bench_admin -N -e "SELECT COALESCE(SUM(data_length + index_length), 0),
    COUNT(*) FROM information_schema.tables WHERE table_type = 'BASE TABLE'
    AND table_schema NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')")
  [ -n "$tables" ] || { echo "cannot size the server: the table list failed" >&2; return 1; }
  local opts=""
  if [ "$auto" = 1 ] && [ "$bytes" -gt $((pool * 1000000)) ]; then
    pool=$((bytes * 3 / 2 / 1000000))
  elif [ "$tables" -le 400 ]; then
    return 0
  fi
  if [ "$tables" -gt 400 ]; then
    opts="--table-definition-cache=$((tables + 400)) --table-open-cache=$((tables + 400))"
  fi
  echo "== $tables tables, $((bytes / 1000000)) MB of pages: restarting the server with" \
    "a pool of $pool MB${opts:+ and caches for every table}" >&2
  bench_stop_server
  SQLSIFT_SERVER_OPTS="--innodb-buffer-pool-size=${pool}M $opts ${SQLSIFT_SERVER_OPTS:-}" \
    scripts/db-server.sh start "$srv" || return 1
  server_started=1
}

bench_admin() { mariadb --no-defaults --socket="$srv/mysqld.sock" -uroot "$@"; }

# Stops the server and keeps its data directory for the next run.
bench_stop_server() {
  if [ "$server_started" = 1 ]; then SQLSIFT_KEEP_DATA=1 scripts/db-server.sh stop "$srv"; fi
  server_started=0
}

# The CPUs a process may run on, as a count: bench_cpu_count PID.
bench_cpu_count() {
  taskset -c -p "$1" | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{n += (NF == 2 ? $2 - $1 + 1 : 1)} END {print n}'
}

# BENCH_BASELINE, the second sqlsift binary to measure, as an absolute path in baseline (empty
# when unset); exits with status 2 when it is not an executable.
bench_baseline() {
  baseline=${BENCH_BASELINE:-}
  [ -n "$baseline" ] || return 0
  [ -x "$baseline" ] || { echo "BENCH_BASELINE: $baseline is not an executable" >&2; exit 2; }
  baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
}

# A scratch directory for one run in work, removed on exit with the server stopped:
# bench_work NAME.
bench_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap 'bench_stop_server; rm -rf "$work"' EXIT
}

# Pins the server (every thread) to CPUS and sets pin to the prefix that pins a client there:
# bench_pin CPUS. Without CPUS, pin is empty.
# shellcheck disable=SC2034  # pin: used by the scripts that source this file
bench_pin() {
  pin=()
  [ -n "${1:-}" ] || return 0
  taskset -a -p -c "$1" "$spid" >/dev/null
  pin=(taskset -c "$1")
}

# The server's CPU time so far, in clock ticks; the wall clock in nanoseconds.
server_ticks() { awk '{print $14 + $15}' "/proc/$spid/stat"; }
now_ns() { date +%s%N; }
# Seconds between two now_ns readings, and between two server_ticks readings.
bench_wall_s() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b - a) / 1e9}'; }
bench_server_s() {
  awk -v a="$1" -v b="$2" -v k="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", (b - a) / k}'
}
# From files of GNU time lines ("%U %S %M"): the CPU seconds summed, the largest peak RSS in KiB.
bench_time_cpu() {
  cat "$@" | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {c += $1 + $2} END {printf "%.2f", c}'
}
bench_time_rss() {
  cat "$@" | awk '/^[0-9.]+ [0-9.]+ [0-9]+$/ {if ($3 > m) m = $3} END {print m + 0}'
}

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# Figures of the raw table in $raw (name, round, wall, CPU, RSS, server CPU, status, ...), over
# the runs of NAME that ended with status 0: bench_col NAME COLUMN gives the median of a column,
# bench_best NAME the shortest wall time.
bench_median() {
  sort -n | awk '{v[NR] = $1} END {if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# shellcheck disable=SC2154  # raw: set by the script that sources this file
bench_col() { awk -F '\t' -v n="$1" -v c="$2" '$1 == n && $7 == 0 {print $c}' "$raw" | bench_median; }
bench_best() { awk -F '\t' -v n="$1" '$1 == n && $7 == 0 {print $3}' "$raw" | sort -n | head -n 1; }
