#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
# Does nothing when they are all there already.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libboost-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
  qt6-base-dev qt6-translations-l10n adwaita-qt6 libxcb1-dev fonts-dejavu-extra xvfb xauth
  curl openssl wrk nginx-light procps iproute2 python3
  # The Debian packages (scripts/package.sh) and their test: dpkg-shlibdeps,
  # lintian, and what the packages need installed beside them.
  dpkg-dev lintian logrotate pkexec desktop-file-utils
  # The Windows cross-build and the tests under Wine (scripts/windows.sh),
  # with the fonts of the settings window, and the winelib compiler of the
  # Firebird client bridge that the Windows tests load (tests/fbclient_bridge).
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine64 wine locales fonts-wine
  wine64-tools libwine-dev
  # The Windows Installer package (scripts/package-windows.sh) and its test.
  wixl msitools
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # The server package tries to start Firebird through systemd; where there is
  # none that fails harmlessly and the scripts start it themselves.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page (1251) and regional formats from LC_ALL, and
# names Unix files in the locale's character set: the Russian UTF-8 locale
# must exist, or file names outside ASCII cannot be made. The English one is
# that of the Windows end-to-end test's English site (code page 1252).
for locale in ru_RU en_US; do
  if ! locale -a | grep -qx "$locale.utf8"; then
    localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
done
