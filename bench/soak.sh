#!/usr/bin/env bash
# The soak run (not part of CI): many scans in a row from one shell loop, first of the sample
# database (sample/sample.sql), then of the 1 GB WordPress set. Checks that every run's output
# is the same as the first's, that peak RSS does not grow from run to run, and that the
# server's connection count is back where it was after each run. See bench/README.md.
#
#   bench/soak.sh [--sample-runs N] [--big-runs N] [--big-size MB] [--sqlsift PATH]
#
#   --sample-runs N  scans of the sample database, each in both modes (default 200)
#   --big-runs N     scans of the WordPress set, with -json -output FILE (default 20; 0 skips it)
#   --big-size MB    the WordPress set's size (default 1000; loaded as bench/run.sh does)
#   --sqlsift PATH   the binary to soak (default: the Release build of this tree)
#
# Environment: SOAK_BIG_MODES (modes for the big set, default "json"; "human json" for both).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh

sample_runs=200
big_runs=20
big_size=1000
bin=""
usage() {
  echo "usage: $0 [--sample-runs N] [--big-runs N] [--big-size MB] [--sqlsift PATH]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --sample-runs) [ $# -ge 2 ] || usage; sample_runs=$2; shift ;;
    --big-runs) [ $# -ge 2 ] || usage; big_runs=$2; shift ;;
    --big-size) [ $# -ge 2 ] || usage; big_size=$2; shift ;;
    --sqlsift) [ $# -ge 2 ] || usage; bin=$2; shift ;;
    *) usage ;;
  esac
  shift
done
big_modes=${SOAK_BIG_MODES:-json}

bench_build
bin=${bin:-$build/sqlsift}
[ -x "$bin" ] || { echo "$bin is not an executable" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

results=$root/build/bench-results
mkdir -p "$results"
work=$(mktemp -d "/tmp/sqlsift-soak.XXXXXX")
sample_srv=$work/sample-server
sample_started=0
cleanup() {
  [ $sample_started = 1 ] && scripts/db-server.sh stop "$sample_srv"
  bench_stop_server
  rm -rf "$work"
}
trap cleanup EXIT

runs=$work/runs.tsv
printf 'set\trun\tmode\twall_s\tpeak_rss_kib\tstatus\tsame_as_first\tthreads_connected\tthreads_settled\taborted_clients\n' >"$runs"

# The server's Threads_connected (the asking connection included) and Aborted_clients, over
# the admin socket given as $1.
status_of() {
  mariadb --no-defaults --socket="$1" -uroot -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN
    ('Threads_connected', 'Aborted_clients')" | awk '{v[$1] = $2} END {
    print v["Threads_connected"], v["Aborted_clients"]}'
}

# soak SET RUNS SOCKET MODES...: RUNS scans, each in every mode, one after another.
soak() {
  local set=$1 n=$2 sock=$3
  shift 3
  local i mode t0 t1 st same tc settled ab
  local base ab0
  read -r base ab0 < <(status_of "$sock")
  echo "$set $base $ab0" >>"$work/bases"
  for i in $(seq 1 "$n"); do
    for mode in "$@"; do
      rm -f "$work/report.json"
      t0=$(date +%s%N)
      st=0
      if [ "$mode" = json ]; then
        /usr/bin/time -f '%M' -o "$work/time" "$bin" -json -output "$work/report.json" \
          >"$work/out" 2>"$work/err" || st=$?
        cat "$work/report.json" >>"$work/out" 2>/dev/null || true
      else
        /usr/bin/time -f '%M' -o "$work/time" "$bin" >"$work/out" 2>"$work/err" || st=$?
      fi
      t1=$(date +%s%N)
      read -r tc ab < <(status_of "$sock")
      # The server may take a moment to notice a connection that went away.
      settled=$tc
      for _ in 1 2 3 4 5 6 7 8 9 10; do
        [ "$settled" -le "$base" ] && break
        sleep 0.2
        settled=$(status_of "$sock" | cut -d' ' -f1)
      done
      if [ "$i" = 1 ]; then
        cp "$work/out" "$work/first-$set-$mode"
        cp "$work/out" "$results/soak-$set-$mode.out"
        same=first
      elif cmp -s "$work/out" "$work/first-$set-$mode"; then
        same=yes
      else
        same=NO
        cp "$work/out" "$results/soak-$set-$mode-run$i.out"
      fi
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$i" "$mode" \
        "$(bench_wall_s "$t0" "$t1")" \
        "$(tail -n 1 "$work/time")" "$st" "$same" "$tc" "$settled" "$ab" >>"$runs"
    done
    [ $((i % 20)) = 0 ] && echo "   $set: $i of $n" >&2
  done
  return 0
}

load_before=$(bench_load)
t_start=$(date +%s)
echo "== sample database: $sample_runs runs, human and JSON" >&2
scripts/db-server.sh start "$sample_srv"
sample_started=1
mariadb --no-defaults --socket="$sample_srv/mysqld.sock" -uroot <sample/sample.sql
(
  # shellcheck disable=SC1091
  . "$sample_srv/env"
  export DB_HOST=$SQLSIFT_TEST_HOST DB_PORT=$SQLSIFT_TEST_PORT DB_USER=sample_reader
  export DB_PASSWORD=sample-pw DB_NAME=sample
  soak sample "$sample_runs" "$sample_srv/mysqld.sock" human json
)
scripts/db-server.sh stop "$sample_srv"
sample_started=0

if [ "$big_runs" -gt 0 ]; then
  echo "== $big_size MB set: $big_runs runs, $big_modes" >&2
  bench_open_data "$root/build/bench-data/wordpress-$big_size" "${BENCH_BUFFER_POOL_MB:-0}" 1 \
    "$(bench_gen_args wordpress "$big_size" "${BENCH_SEED:-1}" wpbench)"
  # shellcheck disable=SC2086
  soak "wordpress-$big_size" "$big_runs" "$srv/mysqld.sock" $big_modes
  bench_stop_server
fi
load_after=$(bench_load)

tag=$(basename "$(dirname "$bin")")-$(basename "$bin")
out=$results/soak-$tag.md
{
  echo "## Soak: $bin"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(( $(date +%s) - t_start )) s in all; load average before: $load_before, after: $load_after. Threads_connected counts the connection that asks; \"settled\" is after waiting up to 2 s for the server to notice a closed connection."
  echo
  echo "| set | mode | runs | failed | outputs as the first | wall s min / median / max | peak RSS MiB first / min / max / last | RSS first 10 → last 10 (mean MiB) | Threads_connected before | after each run: max (settled max) | Aborted_clients grew by |"
  echo "|---|---|---:|---:|---|---|---|---|---:|---|---:|"
  awk -F '\t' 'NR > 1 {print $1 "\t" $3}' "$runs" | sort -u | while IFS=$'\t' read -r s m; do
    read -r base ab0 < <(awk -v s="$s" '$1 == s {print $2, $3}' "$work/bases")
    walls=$(awk -F '\t' -v s="$s" -v m="$m" 'NR > 1 && $1 == s && $3 == m {print $4}' "$runs" |
      sort -n | awk '{v[NR] = $1} END {printf "%.3f / %.3f / %.3f", v[1], v[int((NR + 1) / 2)], v[NR]}')
    awk -F '\t' -v s="$s" -v m="$m" -v base="$base" -v ab0="$ab0" -v walls="$walls" '
      NR > 1 && $1 == s && $3 == m {
        n++; r[n] = $5 + 0; if ($6 != 0) f++; if ($7 == "NO") d++
        if ($8 + 0 > tc) tc = $8 + 0; if ($9 + 0 > ts) ts = $9 + 0
        ab1 = $10
      }
      END {
        rmin = r[1]; rmax = r[1]
        for (i = 1; i <= n; i++) { if (r[i] < rmin) rmin = r[i]; if (r[i] > rmax) rmax = r[i] }
        k = n < 10 ? n : 10
        for (i = 1; i <= k; i++) { a += r[i]; b += r[n - k + i] }
        printf "| %s | %s | %d | %d | %s | %s | %.1f / %.1f / %.1f / %.1f | %.2f → %.2f | %d | %d (%d) | %d |\n",
          s, m, n, f, (d ? d " differ" : "all"), walls,
          r[1] / 1024, rmin / 1024, rmax / 1024, r[n] / 1024, a / k / 1024, b / k / 1024,
          base, tc, ts, ab1 - ab0 }' "$runs"
  done
  echo
} >"$out"
cp "$runs" "$results/soak-$tag.tsv"
cat "$out"
echo "(written to $out; every run in $results/soak-$tag.tsv)" >&2
