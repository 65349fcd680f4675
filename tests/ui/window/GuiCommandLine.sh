#!/usr/bin/env bash
# vxprog-gui from outside: --help, --version and usage errors answer without any display, and a whole
# run on simulated boards writes nothing to standard output (the jobs' details go to the log).
set -euo pipefail
gui=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for option in --help --version; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" "$option")
  case "$option:$out" in
    --help:Usage:\ vxprog-gui*|--version:vxprog-gui\ *) ;;
    *) echo "vxprog-gui $option without a display printed: $out" >&2; exit 1 ;;
  esac
done

# A usage error is told without a display too (exit status 2), not lost in Qt's abort.
for args in "--frob" "--simulate 2 --cable"; do
  status=0
  # shellcheck disable=SC2086
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gui" $args 2>&1 >/dev/null) || status=$?
  case "$status:$err" in
    2:vxprog-gui:*--help*) ;;
    *) echo "vxprog-gui $args without a display: status $status, said: $err" >&2; exit 1 ;;
  esac
done

# Inputs that cannot work are refused at start-up, with the reason, before the window opens.
mkfifo "$work/log.fifo"
printf 'not a serial device\n' >"$work/plain.txt"
printf '{"Config": {"EEPROM": 0}}\n' >"$work/other.json"
for args in "--log $work/log.fifo|1|is a FIFO" "--database sqlite:///x.db|2|not supported" \
  "--database postgresql://u@h:99999/db|2|99999" "--tty $work/plain.txt|2|not a serial device" \
  "--settings $work/other.json|2|nothing in it is a setting"; do
  IFS='|' read -r option expected says <<<"$args"
  status=0
  # shellcheck disable=SC2086
  err=$(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 60 "$gui" $option 2>&1 >/dev/null) || status=$?
  case "$status:$err" in
    "$expected":*"vxprog-gui: "*"$says"*) ;;
    *) echo "vxprog-gui $option: status $status, said: $err" >&2; exit 1 ;;
  esac
done
[ ! -e "$work/sqlite:" ] || { echo "vxprog-gui made a folder named sqlite:" >&2; exit 1; }
# Valid options without a display, or with one that does not answer: a clear message and
# status 1, never Qt's abort (a core dump and SIGABRT).
for display in "" ":8471"; do
  status=0
  err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$gui" --simulate 2 2>&1 >/dev/null) || status=$?
  case "$status:$err" in
    1:*"vxprog-gui: the window cannot be shown: no display could be opened"*) ;;
    *) echo "vxprog-gui with DISPLAY=\"$display\": status $status, said: $err" >&2; exit 1 ;;
  esac
done

head -c 3000 /dev/urandom >"$work/fw.bin"
out=$(cd "$work" && QT_QPA_PLATFORM=offscreen "$gui" --simulate 2 --no-wire-time --settings "$work/s.ini" \
  --firmware fw.bin --auto-program --screenshot "$work/shot.png" --screenshot-after-ms 4000 --log "$work/gui.log")
if [ -n "$out" ]; then
  echo "vxprog-gui wrote ${#out} characters to standard output during a run:" >&2
  printf '%s\n' "${out:0:400}" >&2
  exit 1
fi
grep -q . "$work/gui.log" || { echo "the diagnostics log is empty" >&2; exit 1; }
[ -s "$work/shot.png" ] || { echo "no screenshot" >&2; exit 1; }

# SIGTERM (logout, shutdown) in the middle of a run: the running jobs stop between two frames
# and are recorded stopped, as after a confirmed close, then the program ends by itself with
# status 0; it neither dies mid-job nor runs on.
head -c 200000 /dev/urandom >"$work/big.bin"
(cd "$work" && exec env QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" "$gui" --simulate 2 \
  --settings "$work/s.ini" --firmware big.bin --auto-program --log "$work/term.log" 2>/dev/null) &
pid=$!
for _ in $(seq 100); do grep -q "Program Flash" "$work/term.log" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$pid"
status=0
timeout 60 tail --pid="$pid" -f /dev/null || { kill -KILL "$pid"; echo "vxprog-gui ran on after SIGTERM" >&2; exit 1; }
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "vxprog-gui ended with status $status after SIGTERM" >&2; exit 1; }
grep -q "Terminated: stopping the running jobs" "$work/term.log" ||
  { echo "the log does not say that SIGTERM stopped the jobs" >&2; exit 1; }
if command -v sqlite3 >/dev/null; then
  results=$(sqlite3 "$work/data/vxprog/production.sqlite" "SELECT port || ' ' || state || ' ' || result FROM jobs ORDER BY port")
  [ "$results" = "$(printf '1 completed stopped\n2 completed stopped')" ] ||
    { echo "the boards were not recorded stopped after SIGTERM:" >&2; printf '%s\n' "$results" >&2; exit 1; }
fi
