#!/usr/bin/env bash
# Two clean builds of the product image, in different directories, with the same
# SOURCE_DATE_EPOCH give the same cajas.bin byte for byte, and its banner shows that date
# (2020-01-01 00:00:00 UTC) instead of the time of the build.
#   reproducible_build.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for d in one two; do
  SOURCE_DATE_EPOCH=1577836800 cmake -S "$src" -B "$tmp/$d" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DEV40_OUT="$tmp/$d/out" >/dev/null
  SOURCE_DATE_EPOCH=1577836800 cmake --build "$tmp/$d" --target cajas.elf -j 2 >/dev/null
done
cmp "$tmp/one/out/firmware/cajas.bin" "$tmp/two/out/firmware/cajas.bin" || { echo "the two builds differ"; exit 1; }
LC_ALL=C grep -aq "Jan  1 2020" "$tmp/one/out/firmware/cajas.bin" || { echo "the banner's date is not SOURCE_DATE_EPOCH's"; exit 1; }
LC_ALL=C grep -aq "00:00:00" "$tmp/one/out/firmware/cajas.bin" || { echo "the banner's time is not SOURCE_DATE_EPOCH's"; exit 1; }
echo "reproducible build: ok"
