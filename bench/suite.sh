#!/usr/bin/env bash
# The workload suite (bench/workloads, and the CPU benchmark's bench_arm/bench_thumb) on the
# simulated board and on QEMU's versatilepb (ARMv4T ti925t, a JIT), side by side: for each
# program and state the best of three wall times of ev40sim, of free-running QEMU and of QEMU
# with -icount shift=0,sleep=off (deterministic, so the fair comparison with an exact core), the
# same less each engine's start-up (the best of three runs of a program that does nothing), and
# the ratios. Goal: ev40sim's time less start-up at most 0.8 x free-running QEMU's.
# The interrupt-driven and device-polling programs run with each machine's own devices (the
# board's PWM timer and UART on ev40sim, the SP804 and PL011 on versatilepb); they do the same
# work and print the same checksum, but how many timer interrupts come depends on the machine's
# speed: free-running QEMU's timer follows the host's clock, ev40sim's and -icount's follow the
# instructions; their rows are followed by how many interrupts each machine took.
# Usage: suite.sh EV40SIM BENCH_DIR    (BENCH_DIR: the build's bench/, with workloads/ in it)
# Host time, so only here and never in a test. Without QEMU only ev40sim's times are shown.
set -u
sim=$1 dir=$2
qemu=$(command -v qemu-system-arm || true)
[ -n "$qemu" ] || echo "qemu-system-arm not installed, skipped the comparison with QEMU"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
qemu_args=(-M versatilepb -cpu ti925t -m 256M -nographic -monitor none -audiodev none,id=snd0 -semihosting)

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
run_sim() { best_of "$sim" run "$1" --semihosting --quiet --stats; }
run_qemu() { best_of "$qemu" "${qemu_args[@]}" -kernel "$1"; }
run_icount() { best_of "$qemu" "${qemu_args[@]}" -icount shift=0,sleep=off -kernel "$1"; }
checksum() { grep '^checksum' "$tmp/out"; }
ticks() { sed -n 's/^ticks \([0-9]*\).*/\1/p' "$tmp/out"; }

w=$dir/workloads
declare -A start
for state in arm thumb; do
  start[sim_$state]=$(run_sim "$w/empty_$state.elf") || exit 1
  if [ -n "$qemu" ]; then
    start[qemu_$state]=$(run_qemu "$w/empty_$state.elf") || exit 1
    start[icount_$state]=$(run_icount "$w/empty_$state.elf") || exit 1
  fi
done
echo "start-up: ev40sim ${start[sim_arm]} s, QEMU ${start[qemu_arm]:--} s, QEMU -icount ${start[icount_arm]:--} s (ARM)"
printf "%-14s %-5s %8s %6s %8s %8s | %7s %7s | %7s %7s %7s | %s\n" program state ev40sim MIPS qemu icount \
  "x qemu" "x icnt" "net sim" "x qemu" "x icnt" "goal (net <= 0.8 x qemu)"

status=0
missed=0
one() {  # NAME STATE SIM_ELF QEMU_ELF
  local name=$1 state=$2 selt=$3 qelf=$4 ts tq ti sum_sim sum_q mips ks kq ki
  ts=$(run_sim "$selt") || { status=1; return; }
  sum_sim=$(checksum)
  ks=$(ticks)
  mips=$(sed -n 's/.*instructions=\([0-9]*\).*host_seconds=\([0-9.]*\).*/\1 \2/p' "$tmp/err" |
         awk '{ if ($2 > 0) printf "%.0f", $1 / $2 / 1e6; else print "-" }')
  if [ -z "$qemu" ]; then
    printf "%-14s %-5s %8.3f %6s\n" "$name" "$state" "$ts" "$mips"
    return
  fi
  tq=$(run_qemu "$qelf") || { status=1; return; }
  sum_q=$(checksum)
  kq=$(ticks)
  ti=$(run_icount "$qelf") || { status=1; return; }
  ki=$(ticks)
  if [ "$sum_sim" != "$sum_q" ] || [ "$sum_q" != "$(checksum)" ]; then
    echo "$name ($state): ev40sim and QEMU disagree: '$sum_sim' vs '$sum_q'" >&2
    status=1
  fi
  awk -v n="$name" -v st="$state" -v s="$ts" -v q="$tq" -v i="$ti" -v m="$mips" \
      -v s0="${start[sim_$state]}" -v q0="${start[qemu_$state]}" -v i0="${start[icount_$state]}" 'BEGIN {
    ns = s - s0; nq = q - q0; ni = i - i0
    if (ns < 0.001) ns = 0.001; if (nq < 0.001) nq = 0.001; if (ni < 0.001) ni = 0.001
    ok = ns / nq <= 0.8
    printf "%-14s %-5s %8.3f %6s %8.3f %8.3f | %7.2f %7.2f | %7.3f %7.2f %7.2f | %s\n", n, st, s, m, q, i,
      s / q, s / i, ns, ns / nq, ns / ni, ok ? "met" : "NOT met"
    exit !ok }' || missed=$((missed + 1))
  # A machine that runs ahead of its timer takes fewer interrupts, and so does less work.
  [ -z "$ks" ] || echo "  $name $state: timer interrupts taken: ev40sim $ks, QEMU $kq, QEMU -icount $ki"
}

for prog in crc sort mul copy recurse irq poll; do
  for state in arm thumb; do
    if [ -e "$w/${prog}_$state.elf" ]; then
      one "$prog" "$state" "$w/${prog}_$state.elf" "$w/${prog}_$state.elf"
    else
      one "$prog" "$state" "$w/${prog}_${state}_ev40.elf" "$w/${prog}_${state}_vpb.elf"
    fi
  done
done
for state in arm thumb; do one bench "$state" "$dir/bench_$state.elf" "$dir/bench_$state.elf"; done
[ -z "$qemu" ] || echo "goal met on $((16 - missed)) of 16"
exit $status
