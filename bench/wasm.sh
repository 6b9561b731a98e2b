#!/usr/bin/env bash
# The WebAssembly board beside the native one (make bench-wasm): the core alone
# (bench/cpu_bench.cpp) natively in decoded blocks, and as WebAssembly as the board runs it
# (hot blocks made into WebAssembly modules) in Chromium's worker and under Node (goal: in
# Chromium at least half the native decoded blocks' speed), then the product's scripted 60 s
# run, natively and on the WebAssembly board with and without fast-forward (goals: at least
# 100 x and 1 x real time). Host time, so only here and never in a test.
# Usage: wasm.sh EV40SIM CPU_BENCH CPU_BENCH_JS CPU_BENCH_WEB_JS NODE_MODULES BENCH_DIR ELF ASSETS SITE
set -u
sim=$1 cpu_bench=$2 cpu_bench_js=$3 cpu_bench_web=$4 modules=$5 bench=$6 elf=$7 assets=$8 site=$9
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# MIPS of ARM and Thumb state run one way ("decoded blocks", "translated") from cpu_bench's output
mips() { sed -n "s/^\(ARM\|Thumb\) *state, $1:.* \([0-9.]*\) MIPS.*/\1 \2/p"; }
"$cpu_bench" "$bench/bench_arm.bin" "$bench/bench_thumb.bin" | mips "decoded blocks" >"$tmp/native" || status=1
node "$here/cpu_chromium.mjs" "$cpu_bench_web" "$modules" "$bench/bench_arm.bin" "$bench/bench_thumb.bin" |
  mips translated >"$tmp/chromium" || status=1
node "$cpu_bench_js" "$bench/bench_arm.bin" "$bench/bench_thumb.bin" | mips translated >"$tmp/node" || status=1
join "$tmp/native" "$tmp/chromium" | join - "$tmp/node" | awk '{
  ok = $3 >= $2 / 2
  printf "core, %-5s state: WebAssembly in Chromium %6.1f MIPS (Node %6.1f), native decoded blocks %6.1f MIPS: %4.0f %%; goal >= 50 %%: %s\n",
    $1, $3, $4, $2, 100 * $3 / $2, (ok ? "met" : "NOT met")
  if (!ok) bad = 1 } END { exit bad || NR != 2 }' || status=1

keys=a@6,3@6.3,3@6.6,e@6.9,1@20,2@30
"$sim" run "$elf" --assets "$assets" --quiet --stats --until 60 --keys "$keys" --record "$tmp/rec" \
  >/dev/null 2>"$tmp/err" </dev/null || { echo "native run failed: $(head -c 300 "$tmp/err")" >&2; exit 1; }
native=$(sed -n 's/.*sim_seconds=\([0-9.]*\).*host_seconds=\([0-9.]*\).*/\1 \2/p' "$tmp/err")
node "$here/wasm_product.mjs" "$site" "$tmp/rec" 60 >"$tmp/product" || exit 1
awk -v native="$native" '
  { sims[$1] = $2; host[$1] = $3 }
  END {
    split(native, n, " ")
    printf "product 60 s, native:             %7.3f s host (%7.1f x real time)\n", n[2], n[1] / n[2]
    with_ff = sims["ff"] / host["ff"]
    without = sims["noff"] / host["noff"]
    printf "product 60 s, WebAssembly (Node): %7.3f s host (%7.1f x real time); goal >= 100 x: %s\n",
      host["ff"], with_ff, (with_ff >= 100 ? "met" : "NOT met")
    printf "  without fast-forward:           %7.3f s host (%7.1f x real time); goal >= 1 x: %s\n",
      host["noff"], without, (without >= 1 ? "met" : "NOT met")
    exit !(with_ff >= 100 && without >= 1) }' "$tmp/product" || status=1
exit $status
