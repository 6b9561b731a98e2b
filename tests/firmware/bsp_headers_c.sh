#!/usr/bin/env bash
# Every BSP header can be included from C as well as from C++ (the extern "C" block is only
# opened for C++), each on its own.
#   bsp_headers_c.sh INCLUDE_DIR
set -uo pipefail
inc=$(realpath "$1")
bad=0
for h in "$inc"/*.h; do
  for lang in c c++; do
    if ! out=$(echo "#include \"$(basename "$h")\"" |
               arm-none-eabi-gcc -mcpu=arm7tdmi -x "$lang" -I "$inc" -fsyntax-only -Wall -Werror - 2>&1); then
      echo "$(basename "$h") does not compile as $lang:"; echo "$out" | head -3; bad=1
    fi
  done
done
[ "$bad" = 0 ] && echo "BSP headers: ok"
exit "$bad"
