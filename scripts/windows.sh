#!/usr/bin/env bash
# Cross-builds the Windows x64 programs and tests into build-win/ (or $1; more
# CMake arguments may follow) with mingw-w64 and runs the tests under Wine: in
# a Wine prefix made afresh in that folder, under one Wine server for the whole
# run, with the exchange simulator of the Linux build (build/, or
# $ORLEN_LINUX_BUILD) and an https server answering the client's requests from
# outside Wine, and an X server of its own (Xvfb) for the windows. The
# database tests and the service's end-to-end tests reach the Firebird server
# on 127.0.0.1:3050 (started here, and stopped again, when it is not running;
# SYSDBA's password ORLEN_FB_PASSWORD, default masterkey) through the
# test-only client bridge (tests/fbclient_bridge), and compare the Windows
# service with the Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
linux_build=${ORLEN_LINUX_BUILD:-build}
root=$PWD

wine64=/usr/lib/wine/wine64
export WINEPREFIX=$root/$dir/wine WINEDEBUG=-all
# Windows-1251 as the ANSI code page and Russian regional formats, as on the
# installations we serve; Wine takes them from LC_ALL (scripts/setup.sh test makes
# the locale), and its services from the process that starts the server.
export LC_ALL=ru_RU.UTF-8
# Every Wine process of the run, the services that services.exe starts
# included, finds the client bridge's module there; its placeholder
# fbclient.dll beside it is what the tests load or copy.
export WINEDLLPATH=$root/$dir/fbclient-bridge
export ORLEN_FB_PASSWORD=${ORLEN_FB_PASSWORD:-masterkey}

source scripts/firebird-server.sh
sims=()
xvfb=
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEDEBUG=-all wineserver -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  firebird_down
}
trap cleanup EXIT
firebird_up "$ORLEN_FB_PASSWORD"

seconds() { date +%s%N; }
elapsed() {
  local ms=$((($(seconds) - $1) / 1000000))
  printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100))
}

# A fresh prefix each run: services and files of an earlier run cannot leak
# into this one. Then one server for every Wine process of the run (the test
# discovery during the build included), and the session's own processes
# (services.exe and its kin) started here, so that they do not hold on to the
# output of the first test.
start=$(seconds)
mkdir -p "$dir"

# The X server first: the prefix's desktop process, which the first Wine
# process starts, stays on the display it finds then. Xvfb picks a free
# display number and reports it. A full HD screen, on which the settings
# window fits at 144 DPI too.
rm -f "$dir/xvfb.display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/xvfb.display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1200); do
  [ -s "$dir/xvfb.display" ] && break
  sleep 0.05
done
[ -s "$dir/xvfb.display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$dir/xvfb.display")

if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
rm -rf "$WINEPREFIX"
"$wine64" wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
# There is no window manager on the X server: Wine draws the windows' frames
# and captions itself, as Windows does (by default it leaves them to a window
# manager, and without one they stay black).
printf '\n[Software\\\\Wine\\\\X11 Driver]\n"Decorated"="N"\n' >>"$WINEPREFIX/user.reg"
# Tahoma, the settings window's font, and Marlett, whose symbols Wine draws
# the caption's buttons with: Debian's fonts-wine has them, but Wine looks
# for them in the prefix's font folder only.
for font in tahoma tahomabd marlett; do
  ln -s "/usr/share/wine/fonts/$font.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
done
wineserver -p
"$wine64" wineboot </dev/null >/dev/null 2>&1
echo "Wine prefix: $(elapsed "$start")"

start=$(seconds)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${@:2}" >/dev/null
nice -n 10 cmake --build "$dir"
echo "Cross-build: $(elapsed "$start")"

# The exchange simulator as it runs for the Linux tests: one answering from
# the demo's user list, one that never answers, one that sends its replies a
# byte a second. The end-to-end tests run the Linux service and demo beside
# the Windows ones.
if [ ! -f "$linux_build/build.ninja" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORLEN_BUILD_TESTS=OFF -DORLEN_BUILD_GUI=OFF >/dev/null
fi
nice -n 10 cmake --build "$linux_build" --target orlenbridge_exchange_sim orlenbridge_svc \
  orlenbridge_demo
export ORLEN_LINUX_BIN=$root/$linux_build/bin
simdir=$root/$dir/exchange-sim
rm -rf "$simdir"
mkdir -p "$simdir"
start_sim() {  # variable, options...: starts one, sets the variable to its address
  local out=$simdir/$1.out
  "$linux_build/bin/orlenbridge_exchange_sim" --port 0 "${@:2}" >"$out" 2>&1 &
  sims+=($!)
  for _ in $(seq 1200); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  export "$1=http://127.0.0.1:$(head -n 1 "$out")"
}
start_sim ORLEN_EXCHANGE_SIM --users demo/users.json --events "$simdir/events.jsonl"
start_sim ORLEN_EXCHANGE_SIM_HANG --hang
start_sim ORLEN_EXCHANGE_SIM_TRICKLE --users demo/users.json --trickle-ms 1000 --trickle-bytes 1
echo "Exchange simulators: $ORLEN_EXCHANGE_SIM, $ORLEN_EXCHANGE_SIM_HANG (never answers)," \
  "$ORLEN_EXCHANGE_SIM_TRICKLE (a byte a second)"

# Two https servers with certificates for "localhost": one from an authority
# of our own, which the test adds to the prefix's trusted roots, one from
# another authority that nobody trusts.
tls=$root/$dir/tls
rm -rf "$tls"
mkdir -p "$tls"
make_certificates() {
  (
    cd "$tls"
    ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orlenbridge Test CA' \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
    openssl req $ec -keyout server.key -out server.csr -subj '/CN=localhost'
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 \
      -extfile server.ext -out server.pem
    openssl req -x509 $ec -keyout other.key -out other.pem -days 2 -subj '/CN=localhost' \
      -addext subjectAltName=DNS:localhost
    # The same name and authority, valid for a day of 2020 only.
    printf '[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\ncertificate=ca.pem\nprivate_key=ca.key\nserial=serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n' >ca.cnf
    : >index.txt
    echo 03 >serial
    openssl ca -batch -config ca.cnf -in server.csr -out expired.pem -notext \
      -startdate 20200101000000Z -enddate 20200102000000Z -extfile server.ext
    cp server.key expired.key
  ) >/dev/null 2>&1
}
# Wine 8 takes an ECDSA signature whose r or s has fewer than 32 bytes (one
# certificate in about a hundred) for a false one, and the https test would
# fail at random; such certificates are made again.
short_signature() {  # certificate files
  local c
  for c in "$@"; do
    openssl x509 -in "$c" -noout -text | sed -n '/Signature Value:/,$p' | sed 1d | tr -d ' :\n' |
      python3 -c 'import sys; d = bytes.fromhex(sys.stdin.read()); r = d[3]
sys.exit(0 if min(r, d[5 + r]) < 32 else 1)' && return 0
  done
  return 1
}
make_certificates
while short_signature "$tls"/{ca,server,other,expired}.pem; do
  rm -f "$tls"/*
  make_certificates
done
start_tls() {  # variable, certificate name
  local out=$tls/$2.out
  python3 service/exchange/tls_echo_server.py "$tls/$2.pem" "$tls/$2.key" >"$out" 2>&1 &
  sims+=($!)
  for _ in $(seq 1200); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  export "$1=https://localhost:$(head -n 1 "$out")"
}
start_tls ORLEN_TLS_SERVER server
start_tls ORLEN_TLS_OTHER_SERVER other
start_tls ORLEN_TLS_EXPIRED_SERVER expired
export ORLEN_TLS_CA=$tls/ca.pem
echo "https servers: $ORLEN_TLS_SERVER, $ORLEN_TLS_OTHER_SERVER (untrusted)," \
  "$ORLEN_TLS_EXPIRED_SERVER (expired)"

start=$(seconds)
# ORLEN_WINDOWS_TESTS: a regular expression of the tests to run (all unset).
ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300 \
  ${ORLEN_WINDOWS_TESTS:+-R "$ORLEN_WINDOWS_TESTS"}
echo "Tests under Wine: $(elapsed "$start")"
