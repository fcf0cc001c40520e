#!/usr/bin/env bash
# A throwaway MariaDB server on a free loopback port, in a temporary data directory.
#
#   scripts/db-server.sh start DIR   start a server whose files live in DIR (created; must be new
#                                    or empty, or hold a data directory made by an earlier start)
#                                    and write DIR/env with its settings
#   scripts/db-server.sh stop DIR    stop it (by the PID it recorded) and remove DIR
#   scripts/db-server.sh restart DIR stop the server started in DIR and start it again on the
#                                    same port with the same data, so DIR/env stays valid
#
# DIR/env holds shell assignments:
#   SQLSIFT_TEST_HOST, SQLSIFT_TEST_PORT    where the server listens (TCP, 127.0.0.1)
#   SQLSIFT_TEST_USER, SQLSIFT_TEST_PASSWORD an account with every privilege, over TCP
#   SQLSIFT_TEST_SOCKET                      the server's Unix socket (root, for administration)
#   SQLSIFT_TEST_TLS_DIR                     the TLS files made at the first start (tls_files)
#   SQLSIFT_TEST_TLS_CA                      the CA that signed the server's certificate
#   SQLSIFT_TEST_TLS_CLIENT_CERT, _KEY       a client certificate of that CA, for REQUIRE X509
# The server speaks TLS with DIR/tls/server.pem, which names IP:127.0.0.1; a test may copy one of
# the other server-*.pem there and run FLUSH SSL. Extra server options can be passed in
# SQLSIFT_SERVER_OPTS (--skip-ssl for a server without TLS).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|restart DIR" >&2; exit 2; }

find_server() {
  for b in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
    command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
  done
  echo "no MariaDB server binary found (run scripts/install-deps.sh)" >&2
  exit 1
}

# Makes the CA and the certificates in DIR/tls, unless an earlier start did: the server's
# certificate (server-good.pem, copied to server.pem) and, on the same key, one naming another
# host, an expired one, one not yet valid and one signed by another CA (other-ca.pem); and a
# client certificate. EC keys, since they are made in no time.
tls_files() {
  local t="$dir/tls"
  [ -f "$t/server.pem" ] && return 0
  mkdir -p "$t/issued"
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  local ca
  for ca in ca other-ca; do
    openssl req -x509 "${key[@]}" -keyout "$t/$ca.key" -out "$t/$ca.pem" -days 3650 \
      -subj "/CN=sqlsift test $ca" 2>/dev/null
  done
  openssl req "${key[@]}" -keyout "$t/server.key" -out "$t/server.csr" -subj "/CN=sqlsift server" \
    2>/dev/null
  openssl req "${key[@]}" -keyout "$t/client.key" -out "$t/client.csr" -subj "/CN=sqlsift client" \
    2>/dev/null
  : >"$t/issued/index"
  echo 01 >"$t/issued/serial"
  cat >"$t/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $t/issued/index
new_certs_dir = $t/issued
serial = $t/issued/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[good]
subjectAltName = IP:127.0.0.1
[wrong_name]
subjectAltName = DNS:wrong.example.com, IP:10.9.9.9
[client]
extendedKeyUsage = clientAuth
CNF
  # issue NAME CA EXTENSIONS CSR [openssl ca options]
  issue() {
    local name=$1 ca=$2 ext=$3 csr=$4
    shift 4
    openssl ca -batch -notext -config "$t/ca.cnf" -cert "$t/$ca.pem" -keyfile "$t/$ca.key" \
      -extensions "$ext" -in "$t/$csr.csr" -out "$t/$name.pem" "$@" 2>/dev/null
  }
  issue server-good ca good server -days 3650
  issue server-wrong-name ca wrong_name server -days 3650
  issue server-expired ca good server -startdate 20200101000000Z -enddate 20200102000000Z
  issue server-not-yet-valid ca good server -startdate 20990101000000Z -enddate 20990102000000Z
  issue server-other-ca other-ca good server -days 3650
  issue client ca client client -days 3650
  cp "$t/server-good.pem" "$t/server.pem"
}

tls_options() {
  echo "--ssl-ca=$dir/tls/ca.pem --ssl-cert=$dir/tls/server.pem --ssl-key=$dir/tls/server.key"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts the server on `port` and waits until it answers; writes DIR/server.pid. Returns 1 when
# it did not come up (the port taken, say), with the server stopped again.
launch() {
  local server=$1 port=$2
  rm -f "$dir/mysqld.pid"
  # shellcheck disable=SC2086
  "$server" --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --user="$(id -un)" \
    --skip-name-resolve --log-error="$dir/error.log" --max-allowed-packet=1G \
    --innodb-buffer-pool-size=256M --innodb-log-file-size=256M \
    $(tls_options) \
    --skip-log-bin ${SQLSIFT_SERVER_OPTS:-} </dev/null >/dev/null 2>&1 &
  local pid=$!
  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null &&
     mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
    echo "$pid" >"$dir/server.pid"
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

start() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local server; server=$(find_server)
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log" >&2; exit 1; }
  fi
  tls_files
  local attempt port
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if launch "$server" "$port"; then
      mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<'SQL'
CREATE USER IF NOT EXISTS 'sift'@'%' IDENTIFIED BY 'sift-test-pw';
GRANT ALL PRIVILEGES ON *.* TO 'sift'@'%' WITH GRANT OPTION;
SQL
      cat >"$dir/env" <<ENV
SQLSIFT_TEST_HOST=127.0.0.1
SQLSIFT_TEST_PORT=$port
SQLSIFT_TEST_USER=sift
SQLSIFT_TEST_PASSWORD=sift-test-pw
SQLSIFT_TEST_SOCKET=$dir/mysqld.sock
SQLSIFT_TEST_TLS_DIR=$dir/tls
SQLSIFT_TEST_TLS_CA=$dir/tls/ca.pem
SQLSIFT_TEST_TLS_CLIENT_CERT=$dir/tls/client.pem
SQLSIFT_TEST_TLS_CLIENT_KEY=$dir/tls/client.key
ENV
      return 0
    fi
  done
  echo "could not start MariaDB; last log lines:" >&2
  tail -n 20 "$dir/error.log" >&2 || true
  exit 1
}

# Stops the server by the PID it recorded and waits (bounded) until it is gone.
halt() {
  [ -f "$dir/server.pid" ] || return 0
  local pid; pid=$(cat "$dir/server.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    local i
    for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/server.pid"
}

restart() {
  [ -f "$dir/env" ] || { echo "no server started in $dir" >&2; exit 1; }
  dir=$(cd "$dir" && pwd)
  local server; server=$(find_server)
  local port; port=$(sed -n 's/^SQLSIFT_TEST_PORT=//p' "$dir/env")
  halt
  # The old server's socket may linger for a moment after it exits.
  local attempt
  for attempt in 1 2 3 4 5; do
    launch "$server" "$port" && return 0
    sleep 0.5
  done
  echo "could not restart MariaDB on port $port; last log lines:" >&2
  tail -n 20 "$dir/error.log" >&2 || true
  exit 1
}

stop() {
  [ -d "$dir" ] || return 0
  halt
  [ "${SQLSIFT_KEEP_DATA:-}" = 1 ] || rm -rf "$dir"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  *) echo "usage: $0 start|stop|restart DIR" >&2; exit 2 ;;
esac
