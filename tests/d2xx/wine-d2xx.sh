#!/usr/bin/env bash
# The Windows vxprog.exe under Wine on the stand-in ftd2xx.dll beside it: eight boards of
# each family, a cable pulled out mid-job and a refused speed, cables chosen by serial
# number, cable preparation (setup-cables), and a folder without the DLL.
# Usage: tests/d2xx/wine-d2xx.sh FOLDER_WITH_VXPROG_EXE_AND_FTD2XX_DLL DEMO_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
demo=$(cd "$2" && pwd)
# shellcheck source=tests/windows/wine-lib.sh
. "$(dirname "$0")/../windows/wine-lib.sh"
export VXD2XX_FAST=1
export VXD2XX_EEPROM=prepared
run() { wine_run "$@"; }  # run NAME EXPECTED_STATUS EXE ARGS...
eight() { local b=$1; echo "$b;$b;$b;$b;$b;$b;$b;$b"; }

VXD2XX_BOARDS=$(eight vx7395) run vx7395 0 "$bin/vxprog.exe" program "$demo/vx7395-demo.bin" --driver d2xx --plain
VXD2XX_BOARDS=$(eight vx7342) run older 0 "$bin/vxprog.exe" program "$demo/older-demo.bin" --family older --driver d2xx --plain
# The rows are named after the COM ports that the library gives the cables (from Com3 on).
for n in 3 4 5 6 7 8 9 10; do
  expect vx7395 "Com$n "
  expect older "Com$n "
done
expect vx7395 "8 of 8 port(s) programmed"
expect older "8 of 8 port(s) programmed"

VXD2XX_BOARDS='vx7395;vx7395:fault=unplug-after-40;vx7395:fault=refuse-baud;vx7395' \
  run failing 1 "$bin/vxprog.exe" program "$demo/vx7395-demo.bin" --driver d2xx --plain
expect failing "2 of 4 port(s) programmed"
expect failing "FAILED 9:  Error with flashing"

VXD2XX_BOARDS=$(eight vx7395) run chosen 0 "$bin/vxprog.exe" program "$demo/vx7395-demo.bin" --driver d2xx \
  --cable VXD00003 --cable VXD00001 --plain
expect chosen "2 of 2 port(s) programmed"

# A factory cable is refused with the command that prepares it; setup-cables writes it
# through FT_ReadEE/FT_WriteEE and restarts it with FT_CyclePort; then it is programmed.
# A damaged EEPROM and an FT-X bridge are refused.
mkdir -p "$work/eeprom"
factory() { VXD2XX_EEPROM=${EEPROM:-factory} VXD2XX_EEPROM_DIR="$work/eeprom" VXD2XX_BOARDS=vx7395 run "$@"; }
factory unprepared 1 "$bin/vxprog.exe" program "$demo/vx7395-demo.bin" --driver d2xx --plain
expect unprepared "prepare it with 'vxprog setup-cables --cable VXD00001'"
cp "$work/eeprom/VXD00001.bin" "$work/eeprom-before.bin" 2>/dev/null || fail "unprepared: no EEPROM file kept"
factory setup 0 "$bin/vxprog.exe" setup-cables --yes --driver d2xx
# Only the CBUS byte (0x15) and the checksum (0x7E, 0x7F) changed, and the checksum is the
# chip's: 0xAAAA, each word XORed in and rotated left by one.
changed=$(cmp -l "$work/eeprom-before.bin" "$work/eeprom/VXD00001.bin" | awk '{printf "%d ", $1 - 1}')
[ "$changed" = "21 126 127 " ] || fail "setup: EEPROM bytes changed at offsets: $changed"
python3 - "$work/eeprom/VXD00001.bin" <<'PY' || fail "setup: the EEPROM checksum is wrong"
import sys
data = open(sys.argv[1], "rb").read()
words = [data[i] | data[i + 1] << 8 for i in range(0, 128, 2)]
checksum = 0xAAAA
for word in words[:63]:
    checksum ^= word
    checksum = ((checksum << 1) | (checksum >> 15)) & 0xFFFF
sys.exit(0 if checksum == words[63] else 1)
PY
expect setup "CBUS2 is TXDEN, CBUS3 is PWREN#"
expect setup "the cable was restarted"
factory prepared 0 "$bin/vxprog.exe" program "$demo/vx7395-demo.bin" --driver d2xx --plain
expect prepared "1 of 1 port(s) programmed"
rm -rf "$work/eeprom" && mkdir -p "$work/eeprom"
EEPROM=damaged factory damaged 1 "$bin/vxprog.exe" setup-cables --yes --driver d2xx
expect damaged "its EEPROM checksum is wrong"
rm -rf "$work/eeprom" && mkdir -p "$work/eeprom"
EEPROM=ft-x factory ftx 1 "$bin/vxprog.exe" setup-cables --yes --driver d2xx
expect ftx "not an FT232R"

mkdir -p "$work/nodll"
cp "$bin/vxprog.exe" "$work/nodll/"
run nodll 1 "$work/nodll/vxprog.exe" list --driver d2xx
expect nodll "ftd2xx.dll not found: install the cable vendor's D2XX driver package"

wine_finish wine-d2xx
