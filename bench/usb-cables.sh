#!/usr/bin/env bash
# Benchmark, run by hand: the release vxprog through virtual FTDI cables (real libusb-1.0 and
# libftdi1 on an umockdev bus) against the same run on the simulated bench, both with wire
# time modelled, for 1, 8 and 32 cables of each family. Prints the run times, their ratio (what
# the USB path and its emulation add to the bench run, which itself stays within a few per
# cent of the wire limit: see program_bench) and the bus's request rate (each request is one
# ioctl round trip of the emulation).
# Usage: bench/usb-cables.sh   (after scripts/build release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/release
vxprog=$bin/src/cli/vxprog
cables=$bin/src/usbsim/vxusb-cables
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>"$work/err" || true; e=$(date +%s.%N); echo "$e - $s" | bc; }

printf "%-7s %6s %10s %10s %7s  %s\n" family cables bench_s usb_s ratio "bus requests"
for family in vx7395 older; do
  image=$bin/demo/$([ "$family" = vx7395 ] && echo vx7395-demo.bin || echo older-demo.bin)
  for n in 1 8 32; do
    bench=$(seconds "$vxprog" program "$image" --family "$family" --simulate "$n" --plain)
    usb=$(seconds "$cables" "$n" --family "$family" --stats -- "$vxprog" program "$image" --family "$family" --plain)
    rate=$(grep -o '[0-9]* requests in [0-9.]* s ([0-9]* per second)' "$work/err" || echo "-")
    printf "%-7s %6d %10.2f %10.2f %7.2f  %s\n" "$family" "$n" "$bench" "$usb" "$(echo "$usb / $bench" | bc -l)" "$rate"
  done
done
