#!/bin/bash
# Builds the Debian package into OUT and unpacks it into OUT/root.
set -euo pipefail
cpack=$1 config=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" -G DEB --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
debs=("$out"/ev40sim_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "expected one ev40sim_*.deb in $out, got: ${debs[*]}"; exit 1; }
dpkg-deb -x "${debs[0]}" "$out/root"
