#!/usr/bin/env bash
# Runs sqlsift for real: installs what is missing, builds, starts a throwaway MariaDB server,
# loads the sample database, scans it and stops the server. Arguments go to sqlsift as they are
# (for instance -json); DB_* variables in the environment override the sample's settings.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSQLSIFT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null

server_dir=$(mktemp -d /tmp/sqlsift-demo.XXXXXX)
trap 'scripts/db-server.sh stop "$server_dir"' EXIT
scripts/db-server.sh start "$server_dir"
# shellcheck disable=SC1091
. "$server_dir/env"
mariadb --no-defaults --socket="$SQLSIFT_TEST_SOCKET" -uroot <sample/sample.sql

export DB_HOST=${DB_HOST:-$SQLSIFT_TEST_HOST}
export DB_PORT=${DB_PORT:-$SQLSIFT_TEST_PORT}
export DB_USER=${DB_USER:-sample_reader}
export DB_PASSWORD=${DB_PASSWORD:-sample-pw}
export DB_NAME=${DB_NAME:-sample}
status=0
build/release/sqlsift "$@" || status=$?
exit $status
