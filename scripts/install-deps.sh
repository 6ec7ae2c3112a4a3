#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the service need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git clang-tidy clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsqlite3-dev zlib1g-dev libpcre2-dev libc-ares-dev
  libsystemd-dev libldap-dev libsasl2-dev
  # the antivirus engine (libclamav; the tests write their own signature databases)
  libclamav-dev
  # the archives and compressed files the engine meets, unpacked member by member
  libarchive-dev
  # the configuration user interface (Qt 6 Widgets; its tests run offscreen)
  qt6-base-dev
  # a screen for looking at the dialogs (xvfb-run)
  xvfb
  # the archivers and compressors that make the antivirus tests' archives
  p7zip-full zip zstd lzip xz-utils ncompress lz4
  # real peers started by the tests
  openssl dovecot-core dovecot-pop3d dovecot-imapd dovecot-submissiond
  slapd ldap-utils
  tinyproxy
  dnsmasq-base
  python3 python3-pyftpdlib
  # network namespaces of the discovery tests
  iproute2
  # systemd-analyze, which checks the service unit
  systemd
  # dial-up: pppd (the service dials through it; a test links two over a pty)
  ppp
  postfix
  # the whole-process benchmark (bench/cycle-vs-fetchmail.sh)
  fetchmail fdm time
  # the German locale of the tests that check which texts follow the locale
  locales
  # a wall clock that a test sets back under the running service (libfaketime)
  faketime libfaketime
)

# Builds the German locale those tests switch to, once the packages are there.
german_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
if [ ${#missing[@]} -eq 0 ]; then
  german_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Server packages must not start system-wide services: the tests start their
# own instances in temporary folders. A policy-rc.d keeps them down while
# installing; it is removed again unless it was there before.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
cleanup() { [ $own_policy -eq 1 ] && $SUDO rm -f "$policy"; true; }
trap cleanup EXIT

# Postfix asks how to set itself up; the tests need only its smtp-sink (an SMTP
# sink they start themselves), so it gets no mail system configuration.
echo 'postfix postfix/main_mailer_type select No configuration' | $SUDO debconf-set-selections

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
german_locale
