#!/usr/bin/env bash
# A run under GDB against the same run without it: the scripted 60 s product run with `--gdb`,
# gdb-multiarch connected and saying `continue` (with nothing set, with a breakpoint that is
# never hit, with a watchpoint that is never hit), timed from the `continue` to the exit GDB is
# told of; the plain run's time is its --stats host_seconds. Each with fast-forward and without,
# best of three. Goal: every run under GDB within 1.5x of the plain one. Host time, so only here
# and never in a test.
# Usage: gdb_run.sh EV40SIM CAJAS.elf ASSETS_DIR
set -u
sim=$1 elf=$2 assets=$3
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
run=(--until 60 --keys a@6,3@6.3,3@6.6,e@6.9,1@20,2@30)

# plain ARGS...: host seconds of one run without GDB.
plain() {
  "$sim" run "$elf" --assets "$assets" --quiet --stats "${run[@]}" "$@" >/dev/null 2>"$tmp/err" </dev/null ||
    { echo "failed: plain $* ($(head -c 300 "$tmp/err"))" >&2; return 1; }
  sed -n 's/.*host_seconds=\([0-9.]*\).*/\1/p' "$tmp/err"
}

# under_gdb "GDB COMMANDS;..." ARGS...: host seconds from GDB's continue to the run's end.
under_gdb() {
  local cmds=$1
  shift
  # A file of its own: the last run's, not yet truncated by this one, would name its port.
  rm -f "$tmp/sim"
  "$sim" run "$elf" --assets "$assets" --quiet "${run[@]}" --gdb 127.0.0.1:0 "$@" >/dev/null 2>"$tmp/sim" </dev/null &
  local pid=$! port=
  pids+=("$pid")
  for _ in $(seq 200); do
    port=$(sed -n 's/.*waiting for a connection on .*:\([0-9]*\)$/\1/p' "$tmp/sim" 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { kill "$pid"; echo "failed: no port ($(head -c 300 "$tmp/sim"))" >&2; return 1; }
  local ex=(-ex "target remote 127.0.0.1:$port")
  IFS=';' read -ra extra <<<"$cmds"
  for c in "${extra[@]}"; do ex+=(-ex "$c"); done
  ex+=(-ex 'python import time; t0 = time.monotonic()' -ex continue
       -ex 'python print("continue_seconds=%.3f" % (time.monotonic() - t0))')
  gdb-multiarch -batch -nx "$elf" "${ex[@]}" >"$tmp/gdb" 2>&1 </dev/null
  # A board whose debugger never got to it waits for one: it is ended, not waited for.
  grep -q 'exited normally' "$tmp/gdb" || { kill "$pid"; echo "failed: GDB did not see the run end ($(head -c 300 "$tmp/gdb"))" >&2; return 1; }
  wait "$pid" || { echo "failed: under gdb $* ($(head -c 300 "$tmp/sim"))" >&2; return 1; }
  sed -n 's/^continue_seconds=\([0-9.]*\)$/\1/p' "$tmp/gdb"
}

best() {  # best of 3 of a command printing seconds
  local b= s
  for _ in 1 2 3; do
    s=$("$@") || return 1
    if [ -z "$b" ] || awk -v a="$s" -v b="$b" 'BEGIN { exit !(a < b) }'; then b=$s; fi
  done
  echo "$b"
}

status=0
for ff in "" --no-fast-forward; do
  name=${ff:-"with fast-forward"}
  base=$(best plain $ff) || { status=1; continue; }
  printf "gdb %-18s plain run %7.3f s host\n" "$name" "$base"
  for setup in "" "break fatalerror" "watch heap_base"; do
    t=$(best under_gdb "$setup" $ff) || { status=1; continue; }
    awk -v n="${setup:-nothing set}" -v t="$t" -v b="$base" 'BEGIN {
      r = b > 0 ? t / b : 0
      printf "    continue, %-17s %7.3f s host, %5.2f x the plain run; goal <= 1.5 x: %s\n", n, t, r, r <= 1.5 ? "met" : "NOT met"
      exit !(r <= 1.5) }' || status=1
  done
done
exit $status
