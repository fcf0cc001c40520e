#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need; installs nothing
# that is already there. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libre2-dev libssl-dev libicu-dev
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  mariadb-server mariadb-client libmariadb-dev
  clang-16 libclang-rt-16-dev
  ripgrep util-linux
  nftables iproute2
  openssl
  time
  dpkg-dev dpkg-repack lintian man-db
  prometheus prometheus-node-exporter curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Package scripts must not start a system-wide server: the project runs its own.
policy_set=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  policy_set=1
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ -n "$policy_set" ] && $sudo rm -f /usr/sbin/policy-rc.d
exit 0
