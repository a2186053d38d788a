#!/bin/sh
# Runs the serial tests of the Windows test program under Wine, against two
# COM ports (COM5, COM6) mapped to a pair of pseudo-terminals made by socat.
# The Wine prefix is made afresh beside the program unless WINEPREFIX names
# one.
#   channels/serial/wine_serial_test.sh build/mingw/tests/pavok_platform_tests.exe
set -eu
exe=$1
work=$(cd "$(dirname "$exe")" && pwd)/wine-serial
mkdir -p "$work"
export WINEPREFIX="${WINEPREFIX:-$work/prefix}"
export WINEDEBUG=-all
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

rm -f "$work/a" "$work/b"
socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" &
socat_pid=$!
trap 'kill "$socat_pid" 2>/dev/null || true' EXIT
tries=0
while [ ! -e "$work/a" ] || [ ! -e "$work/b" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 500 ]; then
    echo "socat made no pseudo-terminals" >&2
    exit 1
  fi
  sleep 0.01
done
ln -sfn "$work/a" "$WINEPREFIX/dosdevices/com5"
ln -sfn "$work/b" "$WINEPREFIX/dosdevices/com6"
PAVOK_TEST_SERIAL_PORTS=COM5,COM6 wine "$exe" --gtest_filter='*ChannelSerial*'
