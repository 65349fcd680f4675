#!/usr/bin/env bash
# vxprog-win.exe under Wine on a virtual X display: a run on eight simulated boards pressed
# by --auto-program and its own screenshot after the run at 100 % and 200 % (the window
# whole and twice as large, every row green), the older family, a board that fails beside
# one that passes, a run that cannot start (red status line, no green row), its manifest,
# and its answers to --version and bad options.
# By keyboard alone (xdotool): a run started with Return, a failed row unticked (Tab, Space)
# and cleared at the next run's start, and a close mid-run answered "Yes". The eight boards of the keyboard run are in the record in the default place,
# read by vxprog.exe history, each with the MAC of its row's board. Both programs carry the
# icon and a version resource.
# Without ftd2xx.dll (none in the prefix, none beside the program) the window opens, its
# status line says that no USB cable can be used and what to install, and simulated boards
# run; with the stand-in ftd2xx.dll given, the library put beside the open window is found at
# "Refresh Com" and its cables are programmed.
# Usage: tests/ui/win32/wine-window.sh FOLDER_WITH_VXPROG_WIN_EXE DEMO_DIR [STAND_IN_FTD2XX_DLL]
set -uo pipefail
bin=$(cd "$1" && pwd)
demo=$(cd "$2" && pwd)
standin=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
# shellcheck source=tests/windows/wine-lib.sh
. "$(dirname "$0")/../../windows/wine-lib.sh"
wine_timeout=120
display=:$((90 + RANDOM % 400))
export DISPLAY=$display
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wine_cleanup; kill $xvfb 2>/dev/null' EXIT

run() { wine_run "$1" "$2" "$bin/vxprog-win.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...

# records NAME ARGS...: vxprog.exe history --simulated ARGS..., in $work/NAME.txt.
records() {
  local name=$1
  shift
  (cd "$work" && timeout 60 "$wine" "$bin/vxprog.exe" history --simulated "$@" </dev/null 2>&1 | tr -d '\r' >"$work/$name.txt")
}
# has_record NAME PORT MAC RESULT: the history in $work/NAME.txt has that record.
has_record() {
  awk -v port="$2" -v mac="$3" -v result="$4" '$3 == port && $5 == mac && $6 == result { found = 1 } END { exit !found }' \
    "$work/$1.txt"
}

# The picture's size and its counts of bright green pixels (a passed row), of pure red
# ones (a failed row's bar or text) and of dark red ones (the status line).
inspect() {
  python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
width, height = struct.unpack('>II', data[16:24])
at, idat = 8, b''
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    if kind == b'IDAT':
        idat += data[at + 8:at + 8 + length]
    at += 12 + length
raw = zlib.decompress(idat)
stride = width * 3 + 1
green = red = notice = 0
for y in range(height):
    row = raw[y * stride + 1:(y + 1) * stride]
    for x in range(width):
        r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
        green += r < 60 and g > 200 and b < 60
        red += r > 230 and g < 60 and b < 60
        notice += 150 < r <= 230 and g < 60 and b < 60
print(width, height, green, red, notice)
PY
}

for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# Wine scales no DPI-unaware window, so only the program itself shows that it declares
# per-monitor awareness (and common controls 6) to Windows.
for entry in PerMonitorV2 true/pm Microsoft.Windows.Common-Controls; do
  grep -qaF "$entry" "$bin/vxprog-win.exe" || fail "manifest: no $entry in vxprog-win.exe"
done

# Both programs carry the icon (its 16-pixel 32-bit bitmap) and a version resource.
for exe in vxprog-win.exe vxprog.exe; do
  [ -f "$bin/$exe" ] || continue
  python3 - "$bin/$exe" <<'PY' || fail "resources: no icon or version in $exe"
import sys
data = open(sys.argv[1], 'rb').read()
icon16 = bytes([40, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 1, 0, 32, 0])
sys.exit(0 if icon16 in data and 'VS_VERSION_INFO'.encode('utf-16-le') in data else 1)
PY
done

run version 0 --version
grep -q "^vxprog-win [0-9]" "$work/version.txt" || fail "version: $(cat "$work/version.txt")"
run bad-option 2 --no-such-option
grep -q "unknown option --no-such-option" "$work/bad-option.txt" || fail "bad-option: $(cat "$work/bad-option.txt")"
run no-file 2 --screenshot
grep -q "needs a value" "$work/no-file.txt" || fail "no-file: $(cat "$work/no-file.txt")"

declare -A size
eight="--simulate 8 --fast --family vx7395 --firmware Z:$demo/vx7395-demo.bin"
for dpi in 96 192; do
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$wineserver" -k >/dev/null 2>&1
  # shellcheck disable=SC2086
  run "shot$dpi" 0 $eight --settings "Z:$work/s$dpi.ini" --log "Z:$work/log$dpi.txt" --database "Z:$work/r$dpi.sqlite" \
    --auto-program --screenshot "Z:$work/shot$dpi.png"
  if [ ! -s "$work/shot$dpi.png" ]; then
    fail "shot$dpi: no picture written"
    continue
  fi
  read -r width height green red _ < <(inspect "$work/shot$dpi.png")
  size[$dpi]="$width $height"
  # Eight green bars fill far more than a tenth of the window; nothing is red.
  [ "$green" -gt $((width * height / 10)) ] || fail "shot$dpi: the rows are not green ($green green pixels)"
  [ "$red" -lt 20 ] || fail "shot$dpi: red in the picture of a passed run ($red red pixels)"
  [ "$width" -le 1600 ] && [ "$height" -le 1200 ] || fail "shot$dpi: ${width}x$height is larger than the screen"
  [ -n "${VX_KEEP_SHOTS:-}" ] && cp "$work/shot$dpi.png" "$VX_KEEP_SHOTS/window-$dpi.png"
done

# The older family on eight boards; then a board that never answers beside one that passes:
# its row red (bar and reason), the other green.
# shellcheck disable=SC2086
run older 0 --simulate 8 --fast --family older --firmware "Z:$demo/older-demo.bin" --settings "Z:$work/o.ini" \
  --log "Z:$work/o.txt" --database "Z:$work/o.sqlite" --auto-program --screenshot "Z:$work/older.png"
if [ -s "$work/older.png" ]; then
  read -r width height green red _ < <(inspect "$work/older.png")
  [ "$green" -gt $((width * height / 10)) ] && [ "$red" -lt 20 ] || fail "older: not every row green"
else
  fail "older: no picture written"
fi
run failing 0 --board vx7395 --board vx7395:fault=no-answer --fast --firmware "Z:$demo/vx7395-demo.bin" \
  --settings "Z:$work/f.ini" --log "Z:$work/f.txt" --database "Z:$work/f.sqlite" --auto-program \
  --screenshot "Z:$work/failing.png"
if [ -s "$work/failing.png" ]; then
  read -r _ _ green red _ < <(inspect "$work/failing.png")
  [ "$green" -gt 1000 ] || fail "failing: the passed row is not green"
  [ "$red" -gt 1000 ] || fail "failing: the failed row is not red"
else
  fail "failing: no picture written"
fi

# No stale row at the next start: the automatic run leaves the silent board's row red; the
# operator then unticks that row (Tab from the button, round to the family, row 1, row 2;
# Space) and starts again with Return. The picture after that run has the passed row green
# and nothing red: the unticked row's bar and reason were cleared at the start. The end of
# the first run is read from the window's log, not from another Wine program, which would
# compete with the window for the Wine server while it is up.
"$wineserver" -k >/dev/null 2>&1
(cd "$work" && timeout 120 "$wine" "$bin/vxprog-win.exe" --board vx7395 --board vx7395:fault=no-answer --fast \
  --firmware "Z:$demo/vx7395-demo.bin" --settings "Z:$work/st.ini" --log "Z:$work/st-log.txt" \
  --database "Z:$work/st.sqlite" --auto-program --screenshot-after-run "Z:$work/stale.png" >"$work/stale.txt" 2>&1) &
runner=$!
first_failed=
for _ in $(seq 600); do
  grep -q "port 2 .*: Error" "$work/st-log.txt" 2>/dev/null && first_failed=1 && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$first_failed" ]; then
  fail "stale: the silent board's first run did not fail"
  kill "$runner" 2>/dev/null
elif window=$(timeout 30 xdotool search --sync --name "VX73xxProgramer" 2>/dev/null | head -1) && [ -n "$window" ]; then
  # The window is ready for the next run once it has logged the run's end.
  for _ in $(seq 300); do
    grep -q "Run ended: " "$work/st-log.txt" 2>/dev/null && break
    sleep 0.1
  done
  xdotool windowfocus "$window" 2>/dev/null
  sleep 1
  xdotool key Tab Tab Tab space
  sleep 0.5
  xdotool key Return
else
  fail "stale: no window"
  kill "$runner" 2>/dev/null
fi
wait "$runner" || fail "stale: exit status $?"
if [ -s "$work/stale.png" ]; then
  read -r _ _ green red _ < <(inspect "$work/stale.png")
  [ "$green" -gt 1000 ] || fail "stale: the passed row is not green after the second run"
  [ "$red" -lt 20 ] || fail "stale: a row kept the first run's red ($red red pixels)"
else
  fail "stale: no picture after the second run"
fi
[ "$(grep -c "port 1 .*Verifying Flash = 100%" "$work/st-log.txt")" = 2 ] || fail "stale: row 1 was not programmed twice"
[ "$(grep -c "port 2 .*: Error" "$work/st-log.txt")" = 1 ] || fail "stale: the unticked row 2 ran again"

# A file that does not exist: the run does not start, the rows stay empty and the status
# line says why in red.
# shellcheck disable=SC2086
run missing 0 --simulate 8 --fast --firmware "Z:$work/none.bin" --settings "Z:$work/m.ini" --log "Z:$work/m.txt" \
  --database "Z:$work/m.sqlite" --auto-program --screenshot "Z:$work/missing.png"
if [ -s "$work/missing.png" ]; then
  read -r _ _ green _ notice < <(inspect "$work/missing.png")
  [ "$green" -lt 20 ] || fail "missing: a green row although no run started"
  [ "$notice" -gt 20 ] || fail "missing: no red status line"
else
  fail "missing: no picture written"
fi
if [ -n "${size[96]:-}" ] && [ -n "${size[192]:-}" ]; then
  read -r w1 h1 <<<"${size[96]}"
  read -r w2 h2 <<<"${size[192]}"
  # Twice the DPI, twice the size, give or take the font's rounding.
  [ $((w2 * 10 / w1)) -ge 18 ] && [ $((w2 * 10 / w1)) -le 22 ] && [ $((h2 * 10 / h1)) -ge 18 ] &&
    [ $((h2 * 10 / h1)) -le 22 ] || fail "200 %: ${w2}x$h2 is not twice ${w1}x$h1"
fi

# By keyboard alone: Return on the focused button starts the run on every row (all are
# checked in a new settings file); the picture is taken when it has ended. The records go
# to the default place, where the command line's history reads them.
"$wineserver" -k >/dev/null 2>&1
(cd "$work" && timeout 300 "$wine" "$bin/vxprog-win.exe" $eight --settings "Z:$work/k.ini" --log "Z:$work/k.txt" \
  --screenshot-after-run "Z:$work/keys.png" >"$work/keys.txt" 2>&1) &
runner=$!
if window=$(timeout 60 xdotool search --sync --name "VX73xxProgramer" 2>/dev/null | head -1) && [ -n "$window" ]; then
  xdotool windowfocus "$window" 2>/dev/null
  sleep 1
  xdotool key Return
else
  fail "keys: no window"
fi
wait "$runner" || fail "keys: exit status $?"
if [ -s "$work/keys.png" ]; then
  read -r width height green _ _ < <(inspect "$work/keys.png")
  [ "$green" -gt $((width * height / 10)) ] || fail "keys: the rows are not green after Return ($green green pixels)"
else
  fail "keys: no picture after the run"
fi
# The record matches the rows: eight passed boards, each with the MAC of its row's board.
if [ -f "$bin/vxprog.exe" ]; then
  records keys-history
  [ "$(grep -c " ok " "$work/keys-history.txt")" = 8 ] || fail "record: not eight passed jobs: $(cat "$work/keys-history.txt")"
  for port in 1 2 3 4 5 6 7 8; do
    has_record keys-history "$port" "02:00:00:00:73:95:00:0$port" ok || fail "record: no passed job of port $port with its MAC"
  done
fi

# A close mid-run asks first; "Yes" stops the jobs and the window is gone within seconds.
# A large image at the modelled wire speed keeps the boards busy long enough.
python3 -c "import random; random.seed(7); open('$work/big.bin', 'wb').write(random.randbytes(480 * 1024))"
(cd "$work" && timeout 300 "$wine" "$bin/vxprog-win.exe" --simulate 8 --family vx7395 \
  --firmware "Z:$work/big.bin" --settings "Z:$work/c.ini" --log "Z:$work/c.txt" \
  --database "Z:$work/c.sqlite" >"$work/close.txt" 2>&1) &
runner=$!
if window=$(timeout 60 xdotool search --sync --name "VX73xxProgramer" 2>/dev/null | head -1) && [ -n "$window" ]; then
  xdotool windowfocus "$window" 2>/dev/null
  sleep 1
  xdotool key Return  # the run, at the modelled wire speed: it lasts
  sleep 3
  xdotool key Escape  # as the close box
  sleep 2
  question=$(xdotool search --name "VX73xxProgramer" 2>/dev/null | wc -l)
  [ "$question" -ge 2 ] || fail "close: no question mid-run"
  xdotool key y
  for _ in $(seq 50); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$runner" 2>/dev/null && fail "close: the window is still there 5 s after the stop was confirmed"
else
  fail "close: no window"
fi
wait "$runner" 2>/dev/null
grep -qi "stopped" "$work/c.txt" || fail "close: the log says nothing of stopped jobs"

# Without the D2XX library: the program alone in a folder, and no ftd2xx.dll in the prefix.
# The window opens on no USB cable, says why on its status line (red) and in its log, and
# still runs simulated boards.
mkdir -p "$work/nodll"
cp "$bin/vxprog-win.exe" "$work/nodll/"
[ -z "$(find "$WINEPREFIX" -iname ftd2xx.dll 2>/dev/null)" ] || fail "nodll: the prefix has an ftd2xx.dll"
run_nodll() { wine_run "$1" "$2" "$work/nodll/vxprog-win.exe" "${@:3}"; }
run_nodll nodll 0 --settings "Z:$work/n.ini" --log "Z:$work/n.txt" --database "Z:$work/n.sqlite" \
  --screenshot "Z:$work/nodll.png"
grep -qF "No USB cable can be used: ftd2xx.dll not found: install the cable vendor's D2XX driver package" \
  "$work/n.txt" || fail "nodll: the log does not say what to install: $(cat "$work/n.txt")"
if [ -s "$work/nodll.png" ]; then
  read -r _ _ green _ notice < <(inspect "$work/nodll.png")
  [ "$green" -lt 20 ] || fail "nodll: a green row without cables"
  [ "$notice" -gt 20 ] || fail "nodll: no red status line"
  [ -n "${VX_KEEP_SHOTS:-}" ] && cp "$work/nodll.png" "$VX_KEEP_SHOTS/window-nodll.png"
else
  fail "nodll: no picture written"
fi
run_nodll nodll-sim 0 --simulate 2 --fast --family vx7395 --firmware "Z:$demo/vx7395-demo.bin" \
  --settings "Z:$work/ns.ini" --log "Z:$work/ns.txt" --database "Z:$work/ns.sqlite" --auto-program \
  --screenshot "Z:$work/nodll-sim.png"
if [ -s "$work/nodll-sim.png" ]; then
  read -r _ _ green red _ < <(inspect "$work/nodll-sim.png")
  [ "$green" -gt 1000 ] && [ "$red" -lt 20 ] || fail "nodll-sim: the simulated boards' rows are not green"
else
  fail "nodll-sim: no picture written"
fi
grep -q "No USB cable" "$work/ns.txt" && fail "nodll-sim: simulated boards said to need the D2XX library"

# The operator installs the library while the window is open: "Refresh Com" finds it and
# its two cables, "Program Firmware" programs them (the buttons clicked where the window
# has them, at whatever size it is; a new settings file means the VX7395 family).
if [ -n "$standin" ]; then
  "$wineserver" -k >/dev/null 2>&1
  (cd "$work" && VXD2XX_BOARDS='vx7395;vx7395' VXD2XX_EEPROM=prepared VXD2XX_FAST=1 timeout 120 "$wine" "$work/nodll/vxprog-win.exe" \
    --firmware "Z:$demo/vx7395-demo.bin" --settings "Z:$work/nr.ini" --log "Z:$work/nr.txt" \
    --database "Z:$work/nr.sqlite" --screenshot-after-run "Z:$work/installed.png" >"$work/installed.txt" 2>&1) &
  runner=$!
  if window=$(timeout 60 xdotool search --sync --name "VX73xxProgramer" 2>/dev/null | head -1) && [ -n "$window" ]; then
    for _ in $(seq 100); do grep -q "No USB cable can be used" "$work/nr.txt" 2>/dev/null && break; sleep 0.1; done
    cp "$standin" "$work/nodll/ftd2xx.dll"
    geometry=$(xdotool getwindowgeometry --shell "$window")
    win_w=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    win_h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    # "Refresh Com" and "Program Firmware" in the window's layout at 100 % (658 x 460).
    xdotool mousemove --window "$window" $((win_w * 587 / 658)) $((win_h * 339 / 460)) click 1
    for _ in $(seq 100); do grep -q "Number of devices is 2" "$work/nr.txt" 2>/dev/null && break; sleep 0.1; done
    sleep 0.5
    xdotool mousemove --window "$window" $((win_w * 497 / 658)) $((win_h * 414 / 460)) click 1
  else
    fail "installed: no window"
    kill "$runner" 2>/dev/null
  fi
  wait "$runner" || fail "installed: exit status $?"
  rm -f "$work/nodll/ftd2xx.dll"
  grep -q "Run ended: 2 of 2 port(s) passed" "$work/nr.txt" || fail "installed: the cables were not programmed: $(cat "$work/nr.txt")"
  if [ -s "$work/installed.png" ]; then
    read -r _ _ green red _ < <(inspect "$work/installed.png")
    [ "$green" -gt 1000 ] && [ "$red" -lt 20 ] || fail "installed: the cables' rows are not green"
    [ -n "${VX_KEEP_SHOTS:-}" ] && cp "$work/installed.png" "$VX_KEEP_SHOTS/window-installed.png"
  else
    fail "installed: no picture after the run"
  fi
fi

wine_finish wine-window
