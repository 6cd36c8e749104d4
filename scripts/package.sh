#!/usr/bin/env bash
# Builds the Debian packages into <build dir>/packages (build/ unless given):
# orlenbridge_<version>_amd64.deb and orlenbridge-settings_<version>_amd64.deb.
# Builds first (scripts/build.sh), then checks
# both with lintian, which must find no error. scripts/setup.sh installs what
# it needs (dpkg-dev for dpkg-shlibdeps, lintian).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

# (configured again: the demo configures build/ without the settings tool)
scripts/build.sh "$dir"
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >/dev/null)

# The warnings kept are explained in docs/operations.md ("The packages").
lintian --fail-on error --tag-display-limit 0 "$dir"/packages/*.deb
ls -1 "$(realpath "$dir")"/packages/*.deb
