#!/usr/bin/env bash
# ev40sim test's speed: the product scenarios of scenarios/ together (host seconds per scenario
# and per simulated second), and 40 copies run with --jobs (the host's cores) against one at a
# time. Host time, so only here and never in a test.
# Usage: scenarios.sh EV40SIM SCENARIOS_DIR
set -u
sim=$1 dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
now() { date +%s.%N; }
t0=$(now); out=$("$sim" test --jobs 1 "$dir"/*.yaml) || { echo "scenarios failed" >&2; exit 1; }; t1=$(now)
summary=$(tail -1 <<<"$out")
n=$(sed -n 's/^\([0-9]*\) scenario.*/\1/p' <<<"$summary")
board=$(sed -n 's/.*(\([0-9.]*\) s of board time).*/\1/p' <<<"$summary")
awk -v h="$(echo "$t1 - $t0" | bc)" -v n="$n" -v b="$board" 'BEGIN {
  printf "scenarios      %d scenarios, %.1f s of board time in %.3f s host: %.4f s per scenario, %.5f s per simulated second\n", n, b, h, h / n, h / b }'
cp -r "$dir/lcd" "$tmp/"
for i in $(seq 40); do cp "$dir/assignment.yaml" "$tmp/copy$i.yaml"; done
t0=$(now); "$sim" test --jobs 1 "$tmp"/copy*.yaml >/dev/null || exit 1; t1=$(now)
"$sim" test "$tmp"/copy*.yaml >/dev/null || exit 1; t2=$(now)
awk -v a="$(echo "$t1 - $t0" | bc)" -v b="$(echo "$t2 - $t1" | bc)" -v j="$(nproc)" 'BEGIN {
  printf "40 copies      one at a time %.3f s host, --jobs %d %.3f s (%.1f x)\n", a, j, b, a / b }'
