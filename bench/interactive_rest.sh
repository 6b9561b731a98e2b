#!/usr/bin/env bash
# Host CPU the interactive view costs while the board shows a still picture: the product in a
# 120 x 40 tmux window, left alone once its welcome pause is over, measured from
# /proc/PID/stat over SECONDS of host time. Prints the share of one host core.
#   interactive_rest.sh EV40SIM CAJAS_ELF ASSETS_DIR [SECONDS]
set -euo pipefail
sim=$1 elf=$2 assets=$3 seconds=${4:-20}
sock=ev40sim-rest-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true' EXIT

tmux -L "$sock" -u new-session -d -s run -x 120 -y 40 \
  "exec '$sim' run '$elf' --assets '$assets' --interactive"
pid=$(tmux -L "$sock" list-panes -t run -F '#{pane_pid}')
# The wait picture shows once the welcome pause (5 s of board time) is over.
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || { echo "interactive_rest.sh: $sim ended before the board was at rest" >&2; exit 1; }
  tmux -L "$sock" capture-pane -p -t run | grep -qE 't = ([89]|[1-9][0-9])\.' && break
  sleep 0.1
done
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); s1=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" \
  'BEGIN { printf "interactive view at rest: %.1f %% of a host core over %.1f s\n", 100 * (b - a) / hz / (e - s), e - s }'
