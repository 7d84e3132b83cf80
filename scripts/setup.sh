#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the peers of the tests need.
# Idempotent: packages already present are left as they are.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git iproute2 procps util-linux
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries
  libssl-dev openssl zlib1g-dev libxml2-dev libxslt1-dev libjpeg-dev
  libpcsclite-dev libxcb1-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libqpdf-dev libpoppler-qt6-dev
  # Qt's own texts in Italian (the programs load them at start)
  qt6-translations-l10n
  # peers the tests talk to
  pcscd vsmartcard-vpcd softhsm2 opensc gnutls-bin libp11-kit-dev p11-kit
  slapd ldap-utils microsocks tinyproxy
  # a window manager on Xvfb for the screenshot tests
  xvfb xauth openbox imagemagick poppler-utils qpdf ghostscript libnss3-tools
  xmlsec1 libxml2-utils faketime python3 python3-cryptography python3-asn1crypto
  # packaging and the run command's demo: package checks, typing the PIN
  dpkg-dev fakeroot lintian file xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # slapd asks questions on install; preseed them away.
  echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections || true
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
