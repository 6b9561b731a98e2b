#!/usr/bin/env bash
# The product's speed on the simulated board: the scripted 60 s run (goals: at least 1000 x real
# time with fast-forward and 100 x without, sim_seconds / host_seconds from --stats) and 600 s of
# an idle board (goal: under 1 s of host time with fast-forward), each with fast-forward (best of
# three runs) and once with --no-fast-forward. Host time, so only here and never in a test.
# Usage: product.sh EV40SIM CAJAS.elf ASSETS_DIR
set -u
sim=$1 elf=$2 assets=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# best_of N ARGS...: "sim_seconds host_seconds" of the fastest of N runs.
best_of() {
  local best= line= n=$1
  shift
  for _ in $(seq "$n"); do
    "$sim" run "$elf" --assets "$assets" --quiet --stats "$@" >/dev/null 2>"$tmp/err" </dev/null ||
      { echo "failed: $* ($(head -c 300 "$tmp/err"))" >&2; return 1; }
    local s h
    s=$(sed -n 's/.*sim_seconds=\([0-9.]*\).*/\1/p' "$tmp/err")
    h=$(sed -n 's/.*host_seconds=\([0-9.]*\).*/\1/p' "$tmp/err")
    if [ -z "$best" ] || awk -v a="$h" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$h line="$s $h"; fi
  done
  echo "$line"
}

status=0
report() {  # NAME GOAL_KIND GOAL GOAL_WITHOUT ARGS... (GOAL_WITHOUT: a ratio, or - for none)
  local name=$1 kind=$2 goal=$3 goal_off=$4
  shift 4
  local on off
  on=$(best_of 3 "$@") || { status=1; return; }
  off=$(best_of 1 "$@" --no-fast-forward) || { status=1; return; }
  awk -v name="$name" -v kind="$kind" -v goal="$goal" -v goal_off="$goal_off" -v on="$on" -v off="$off" 'BEGIN {
    split(on, a, " "); split(off, b, " ")
    ra = a[2] > 0 ? a[1] / a[2] : 0; rb = b[2] > 0 ? b[1] / b[2] : 0
    ok = kind == "ratio" ? ra >= goal : a[2] < goal
    ok_off = goal_off == "-" || rb >= goal_off
    printf "%-14s %7.1f s simulated in %6.3f s host (%7.1f x real time); goal %s %s: %s\n",
      name, a[1], a[2], ra, kind == "ratio" ? ">=" : "<", kind == "ratio" ? goal " x" : goal " s host", ok ? "met" : "NOT met"
    printf "%-14s without fast-forward %7.3f s (%7.1f x)%s\n", "", b[2], rb,
      goal_off == "-" ? "" : "; goal >= " goal_off " x: " (ok_off ? "met" : "NOT met")
    exit !(ok && ok_off) }' || status=1
}

report "product 60 s" ratio 1000 100 --until 60 --keys a@6,3@6.3,3@6.6,e@6.9,1@20,2@30
report "idle 600 s" host 1 - --until 600
exit $status
