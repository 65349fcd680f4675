#!/usr/bin/env bash
# The Debian package as a station gets it: made by CPack from the build tree, unpacked with
# dpkg-deb into a temporary root, its programs run from there on simulated boards, its
# desktop entry, AppStream metadata and man pages put through their validators.
# Usage: PackageTest.sh BUILD_DIR VERSION DEMO_IMAGE
set -euo pipefail
build=$1
version=$2
demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$(ls "$work"/out/vxprog_"$version"_*.deb 2>/dev/null) || fail "no vxprog_${version}_<arch>.deb made"

# The control data: a Depends line from the programs' libraries, a maintainer, a description.
info=$(dpkg-deb -I "$deb")
for field in "Package: vxprog" "Version: $version" "Maintainer: " "Description: " "Depends: "; do
  grep -q "^ *$field" <<<"$info" || fail "control field '$field' missing: $info"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libftdi1 libqt6widgets6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends has no $lib: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vxprog usr/bin/vxprog-gui \
  usr/lib/udev/rules.d/70-vxprog-ftdi.rules \
  usr/share/vxprog/ftdi-eeprom/cbus-io.conf \
  usr/share/vxprog/demo/vx7395-demo.bin usr/share/vxprog/demo/older-demo.bin \
  usr/share/applications/org.vxprog.vxprog.desktop \
  usr/share/metainfo/org.vxprog.vxprog.metainfo.xml \
  usr/share/icons/hicolor/48x48/apps/vxprog.png usr/share/icons/hicolor/256x256/apps/vxprog.png \
  usr/share/man/man1/vxprog.1.gz usr/share/man/man1/vxprog-gui.1.gz \
  usr/share/bash-completion/completions/vxprog \
  usr/share/doc/vxprog/copyright usr/share/doc/vxprog/changelog.gz \
  usr/share/lintian/overrides/vxprog; do
  [ -s "$root/$file" ] || fail "the package has no $file"
done
# Only the two programs: no test, benchmark or helper program.
programs=$(cd "$root/usr/bin" && ls | tr '\n' ' ')
[ "$programs" = "vxprog vxprog-gui " ] || fail "usr/bin holds: $programs"

# The programs run from the unpacked root, with their files in the temporary folder.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data
out=$("$root/usr/bin/vxprog" --version)
[ "$out" = "vxprog $version" ] || fail "vxprog --version printed: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/vxprog-gui" --version)
case $out in "vxprog-gui $version "*) ;; *) fail "vxprog-gui --version printed: $out" ;; esac
# The packaged demo image, the same bytes as the build's.
cmp -s "$demo" "$root/usr/share/vxprog/demo/vx7395-demo.bin" || fail "the packaged demo image differs from $demo"
(cd "$work" && "$root/usr/bin/vxprog" program "$root/usr/share/vxprog/demo/vx7395-demo.bin" --simulate 2 --fast --json) >"$work/run.json" 2>"$work/run.txt" ||
  { cat "$work/run.txt" >&2; fail "programming two simulated boards failed"; }
grep -q "^2 of 2 port(s) programmed" "$work/run.txt" || fail "no success line: $(cat "$work/run.txt")"
# Standard output holds only the JSON lines: two ports, then the summary.
[ "$(grep -c '^{"port":[12],.*"result_code":0,.*"verified":true,' "$work/run.json")" = 2 ] ||
  fail "port objects: $(cat "$work/run.json")"
tail -n 1 "$work/run.json" | grep -q '^{"summary":{"command":"program","ports":2,"passed":2,"failed":0,' ||
  fail "summary object: $(cat "$work/run.json")"
[ "$(wc -l <"$work/run.json")" = 3 ] || fail "other lines on standard output: $(cat "$work/run.json")"
[ -s "$work/state/vxprog/vxprog.log" ] || fail "no log in \$XDG_STATE_HOME/vxprog"
[ ! -e "$work/vxprog.log" ] || fail "a log was written into the current folder"
[ -s "$work/data/vxprog/production.sqlite" ] || fail "no production record in \$XDG_DATA_HOME/vxprog"

# The validators. Lintian: no error and no warning (the hardening flags are those of
# scripts/package's build, which checks them; this tree is built without them).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian"; }
fi
desktop-file-validate "$root/usr/share/applications/org.vxprog.vxprog.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vxprog.vxprog.metainfo.xml" >"$work/as.txt" 2>&1 ||
  { cat "$work/as.txt" >&2; fail "appstreamcli validate"; }
for program in vxprog vxprog-gui; do
  page=$root/usr/share/man/man1/$program.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  # Every option the program's --help names is described in its man page.
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help)
  # The help names the files the program uses.
  for file in vxprog/vxprog.ini "vxprog/$program.log" vxprog/production.sqlite; do
    grep -q -- "$file" <<<"$help" || fail "$program --help does not name $file"
  done
  text=$(gzip -dc "$page" | groff -man -Tascii -P-cbou -rHY=0 -rLL=1000n 2>/dev/null)
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$program.1 does not describe $option"
  done
done

# The completion loads and completes the commands and an option's values.
bash -c '
  source /usr/share/bash-completion/bash_completion 2>/dev/null || exit 0
  source "$1"
  COMP_WORDS=(vxprog pro); COMP_CWORD=1; COMP_LINE="vxprog pro"; COMP_POINT=${#COMP_LINE}
  _vxprog; [ "${COMPREPLY[*]}" = program ] || { echo "completed: ${COMPREPLY[*]}"; exit 1; }
  COMP_WORDS=(vxprog program f.bin --family o); COMP_CWORD=4; COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
  _vxprog; [ "${COMPREPLY[*]}" = older ] || { echo "completed: ${COMPREPLY[*]}"; exit 1; }
' _ "$root/usr/share/bash-completion/completions/vxprog" || fail "bash completion"
echo "package_test: $(basename "$deb") ok"
