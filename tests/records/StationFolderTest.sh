#!/bin/sh
# Two operators of one station, two accounts of the cables' group with private umasks,
# record into the station's one record folder, made as the package makes it (group of the
# cables, set-group-ID, 2775): each finds the other's records, and every file the record
# made there stays writable for the group. Acting as other accounts needs root; without it
# the test says so and is counted as skipped, never as passed.
# Usage: StationFolderTest.sh VXPROG DEMO_IMAGE
set -eu
vxprog=$1
demo=$2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: acting as two operator accounts needs root"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
group=4242  # the cables' group; a number is enough to act as its members
station=$dir/station
mkdir "$station"
chgrp "$group" "$station"
chmod 2775 "$station"
fail() {
  echo "FAILED: $*"
  exit 1
}

# Runs vxprog as account UID of the group with umask MASK, its own home folders.
as_operator() {
  uid=$1
  mask=$2
  shift 2
  home=$dir/home$uid
  mkdir -p "$home"
  chown "$uid:$group" "$home"
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
    XDG_DATA_HOME="$home/data" VXPROG_STATION_RECORDS="$station" VXPROG_STATION_SETTINGS= \
    setpriv --reuid="$uid" --regid="$group" --clear-groups sh -c "umask $mask; exec \"\$@\"" sh "$vxprog" "$@"
}

as_operator 50001 077 program "$demo" --simulate 1 --fast --plain --station lineA >"$dir/first.txt" 2>&1 ||
  fail "first operator: $(cat "$dir/first.txt")"
as_operator 50002 077 program "$demo" --simulate 2 --fast --plain --station lineA >"$dir/second.txt" 2>&1 ||
  fail "second operator: $(cat "$dir/second.txt")"
as_operator 50001 077 history --simulated --format csv >"$dir/history.csv" 2>"$dir/history.err" ||
  fail "history: $(cat "$dir/history.err")"
rows=$(grep -c ',lineA,' "$dir/history.csv" || true)
[ "$rows" = 3 ] || fail "the station's record holds $rows of the 3 boards: $(cat "$dir/history.csv")"
[ ! -e "$home/data/vxprog/production.sqlite" ] || fail "a record was made in the account's own folder"
for f in "$station"/*; do
  mode=$(stat -c %A "$f")
  owner_group=$(stat -c %g "$f")
  case $mode in
    -???rw-*) ;;
    *) fail "$f is $mode: the next operator could not write it" ;;
  esac
  [ "$owner_group" = "$group" ] || fail "$f belongs to group $owner_group, not the station's"
done
[ -e "$station/production.sqlite" ] || fail "no production.sqlite in the station folder"
echo "station folder: 2 operators, 3 boards in one record, every file group-writable"
