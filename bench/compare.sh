#!/usr/bin/env bash
# The hosted benchmark ELF files on the simulated board and on QEMU's ARMv4T core (a JIT), side
# by side: wall time of each (best of three runs), the board's simulated MIPS, and the ratio.
# Usage: compare.sh EV40SIM BENCH_ARM.elf BENCH_THUMB.elf
# Host time, so only here and never in a test. QEMU is optional: without it that part is skipped.
set -u
sim=$1
shift
qemu=$(command -v qemu-system-arm || true)
[ -n "$qemu" ] || echo "qemu-system-arm not installed, skipped the comparison with QEMU"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

now_ns() { date +%s%N; }
# best_of CMD...: runs CMD three times, stdout to $tmp/out; prints the best wall time in seconds.
best_of() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(now_ns)
    "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || { echo "failed: $* ($(head -c 300 "$tmp/err"))" >&2; return 1; }
    t1=$(now_ns)
    local t=$((t1 - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

status=0
for elf in "$@"; do
  name=$(basename "$elf" .elf)
  ts=$(best_of "$sim" run "$elf" --semihosting --quiet --stats) || { status=1; continue; }
  sum_sim=$(cat "$tmp/out")
  mips=$(sed -n 's/.*instructions=\([0-9]*\).*host_seconds=\([0-9.]*\).*/\1 \2/p' "$tmp/err" |
         awk '{ if ($2 > 0) printf "%.0f", $1 / $2 / 1e6; else print "-" }')
  line=$(printf "%-11s ev40sim %6.3f s (%s MIPS on the board)" "$name" "$ts" "$mips")
  if [ -n "$qemu" ]; then
    tq=$(best_of "$qemu" -M versatilepb -cpu ti925t -m 256M -nographic -monitor none \
           -audiodev none,id=snd0 -semihosting -kernel "$elf") || { status=1; continue; }
    sum_q=$(cat "$tmp/out")
    if [ "$sum_sim" != "$sum_q" ]; then
      echo "$name: ev40sim and QEMU disagree: '$sum_sim' vs '$sum_q'" >&2
      status=1
    fi
    line+=$(awk -v a="$ts" -v b="$tq" 'BEGIN { printf ", qemu %6.3f s: ev40sim takes %.2f x QEMU'"'"'s time", b, a / b }')
  fi
  echo "$line"
done
exit $status
