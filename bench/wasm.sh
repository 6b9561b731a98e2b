#!/usr/bin/env bash
# The WebAssembly board beside the native one (make bench-wasm): the core alone in decoded
# blocks (bench/cpu_bench.cpp, native and as WebAssembly under Node; goal: WebAssembly at least
# half the native speed), then the product's scripted 60 s run, natively and on the WebAssembly
# board with and without fast-forward (goals: at least 100 x and 1 x real time). Host time, so
# only here and never in a test.
# Usage: wasm.sh EV40SIM CPU_BENCH CPU_BENCH_JS BENCH_DIR ELF ASSETS SITE
set -u
sim=$1 cpu_bench=$2 cpu_bench_js=$3 bench=$4 elf=$5 assets=$6 site=$7
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# decoded MIPS of ARM and Thumb state from cpu_bench's output
decoded() { sed -n 's/^\(ARM\|Thumb\) *state, decoded blocks:.* \([0-9.]*\) MIPS.*/\1 \2/p'; }
"$cpu_bench" "$bench/bench_arm.bin" "$bench/bench_thumb.bin" | decoded >"$tmp/native" || status=1
node "$cpu_bench_js" "$bench/bench_arm.bin" "$bench/bench_thumb.bin" | decoded >"$tmp/wasm" || status=1
join "$tmp/native" "$tmp/wasm" | awk '{
  ok = $3 >= $2 / 2
  printf "core, %-5s state: WebAssembly (Node) %6.1f MIPS, native decoded blocks %6.1f MIPS: %4.0f %%; goal >= 50 %%: %s\n",
    $1, $3, $2, 100 * $3 / $2, (ok ? "met" : "NOT met")
  if (!ok) bad = 1 } END { exit bad }' || status=1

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
