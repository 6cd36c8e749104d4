#!/usr/bin/env bash
# Builds the Windows Installer package from what the Windows build put beside
# this script's caller: run in the build's msi/ folder, which holds files/
# (the programs and README-Windows.txt, as the zip has them) and
# orlenbridge_msi_actions.dll.
#   msi.sh VERSION OUTPUT
# The build makes orlenbridge-<version>-x64.msi so; the package's tests make
# a higher version of the same files so, to upgrade to it.
set -euo pipefail
version=$1 output=$2
here=$(dirname "$(realpath "$0")")

# (wixl takes the files' sources relative to the folder it runs in)
wixl -a x64 -D Version="$version" -D Files=files -D Actions=orlenbridge_msi_actions.dll \
  "$here/orlenbridge.wxs" -o "$output"
# wixl makes every custom action immediate or deferred; those that undo the
# service's stop and registration when the installation fails after them
# must be rollback actions (DLL in the package 1, return ignored 64, rollback
# 256, in the script 1024, as LocalSystem 2048).
msibuild "$output" -q "UPDATE CustomAction SET Type = 3393 WHERE Action = 'UndoStopService' OR Action = 'UndoRegisterService'"
