#!/usr/bin/env bash
# vxprog.exe recording into a line's PostgreSQL server under Wine: a real server of the
# test run (scripts/pg-test-server), reached through the test-only libpq.dll of
# tests/libpq (a Wine builtin over Debian's libpq), with the test-only winsqlite3.dll of
# tests/winsqlite3 for the station's own file and the stand-in ftd2xx.dll for the cables
# (the records of simulated boards are never forwarded). Without libpq.dll the records
# are held locally and the message says what to install; the folder named by LibPq= in
# the settings is the only place then looked at; a DLL beside the program comes before the
# PATH; the server stopped in the middle of a run and started again loses no record, and
# no id is stored twice.
# Usage: tests/windows/wine-pg.sh WINDOWS_BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=tests/windows/wine-lib.sh
. "$src/tests/windows/wine-lib.sh"
pgstate="$work/pg.state"
trap '"$src/scripts/pg-test-server" remove "$pgstate" >/dev/null 2>&1; wine_cleanup' EXIT
if ! socket=$("$src/scripts/pg-test-server" start "$pgstate"); then
  echo "wine-pg: the PostgreSQL test server could not be started"
  exit 1
fi
server() { "$src/scripts/pg-test-server" "$1" "$pgstate"; }
db=line
psql "postgresql:///postgres?host=$socket&user=postgres" -qc "CREATE DATABASE $db" >/dev/null
uri="postgresql:///$db?host=$socket&user=postgres"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }  # a Unix path as Wine's drive Z: shows it
value() { psql "$uri" -tAc "$1" 2>&1; }
expect_value() {  # expect_value WHAT STATEMENT VALUE
  local got
  got=$(value "$2")
  [ "$got" = "$3" ] || fail "$1: $2 gave '$got', expected '$3'"
}

mkdir -p "$work/bin" "$work/empty"
cp "$build/vxprog.exe" "$build/src/cli/ftd2xx.dll" "$work/bin/"
"$src/tests/winsqlite3/build" "$work/sqlite" >/dev/null
"$src/tests/libpq/build" "$work/pq" >/dev/null
cp "$work/sqlite/winsqlite3.dll" "$work/bin/"
export VXD2XX_BOARDS='vx7395;vx7395'
export VXD2XX_EEPROM=prepared  # cables set up for the programmer (a factory one is refused)
run() { VXD2XX_FAST=1 wine_run "$1" "$2" "$work/bin/vxprog.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...
program=(program "$build/demo/vx7395-demo.bin" --driver d2xx --plain --database "$uri" --station st1)
settings() {  # settings LIBPQ_FOLDER: a settings file naming it, as Windows spells its path
  printf '[Config]\r\nLibPq=%s\r\n' "$(windows_path "$1")" >"$work/settings.ini"
  windows_path "$work/settings.ini"
}

# No libpq.dll anywhere: programming goes on, the records wait in the station's file.
export WINEDLLPATH="$work/sqlite"
run nodll 0 "${program[@]}"
expect nodll "2 of 2 port(s) programmed"
expect nodll "cannot be used from this station: libpq.dll, the PostgreSQL client library, is neither beside"
expect nodll "install the PostgreSQL client for Windows x64"
expect nodll "2 record(s) held in"
expect_value nodll "SELECT count(*) FROM pg_tables WHERE tablename = 'jobs'" 0

# From here Wine has the stand-in's Unix side, for a libpq.dll copied from $work/pq.
# (The prefix was made without it, so that C:\windows\system32 has none.)
export WINEDLLPATH="$work/sqlite:$work/pq"
# A folder named in the settings is the only place looked at.
run wrongplace 0 "${program[@]}" --settings "$(settings "$work/empty")"
expect wrongplace "empty\libpq.dll (LibPq= in the settings) does not exist"
expect wrongplace "4 record(s) held in"
# The right one: what was held is forwarded with the new records.
run setting 0 "${program[@]}" --settings "$(settings "$work/pq")"
expect setting "Records: 2 job(s) recorded in postgresql://postgres@"
if grep -qF "held in" "$work/setting.txt"; then fail "setting: records still held"; fi
expect_value setting "SELECT count(*) FROM jobs WHERE state = 'completed' AND result = 'ok'" 6
# A libpq.dll beside the program comes before the PATH; one that is not the client is named.
# (Wine is told to load that file, not the stand-in of the same name.)
cp "$build/src/cli/ftd2xx.dll" "$work/bin/libpq.dll"
WINEDLLOVERRIDES=libpq=n run notclient 0 "${program[@]}"
expect notclient "bin\libpq.dll does not export PQconninfoParse: it is not the PostgreSQL client library"
expect notclient "2 record(s) held in"
rm "$work/bin/libpq.dll"

# On the PATH, the server stopped while the jobs run (a larger image, with the modelled
# wire time) and started again after them.
head -c 120000 /dev/urandom >"$work/big.bin"
(export WINEPATH; WINEPATH=$(windows_path "$work/pq")
 cd "$work" && timeout "$wine_timeout" "$wine" "$work/bin/vxprog.exe" program "$work/big.bin" --driver d2xx --plain \
  --database "$uri" --station st1 </dev/null 2>&1 | tr -d '\r' >"$work/outage.txt"
 exit "${PIPESTATUS[0]}") &
pid=$!
for _ in $(seq 300); do
  [ "$(value "SELECT count(*) FROM jobs WHERE state = 'started'")" = 2 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
expect_value outage "SELECT count(*) FROM jobs WHERE state = 'started'" 2
server stop
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "outage: exit status $status, expected 0"
expect outage "2 of 2 port(s) programmed"
count outage "is unreachable" 1
expect outage "2 record(s) held in"
server resume
# The next run forwards what is held with its own, every record once (here with the client
# beside the program); history only reads.
cp "$work/pq/libpq.dll" "$work/bin/"
run next 0 "${program[@]}"
if grep -qF "held in" "$work/next.txt"; then fail "next: records still held"; fi
expect_value next "SELECT count(*) FROM jobs" 12
expect_value next "SELECT count(DISTINCT record_id) FROM jobs" 12
expect_value next "SELECT count(*) FROM jobs WHERE state = 'completed' AND result = 'ok'" 12
run history 0 history --database "$uri" --format csv
count history ",st1," 12

wine_finish wine-pg
