#!/usr/bin/env bash
# Going back in time in `ev40sim run --interactive`, in a real terminal (tmux): checkout 4
# opened, `<` takes the board back 5 s at a time (the console on screen and in its file as it was
# then, the status line saying where it came from) to before the status report a --keys script
# asked for at 8 s, which comes again; checkout 6 opened instead; the files then tell that
# timeline, and a fresh run given its recorded inputs writes the same console and event log.
#   rewind_tmux.sh EV40SIM CAJAS_ELF ASSETS_DIR
set -euo pipefail
sim=$(realpath "$1") elf=$(realpath "$2") assets=$(realpath "$3")
tmp=$(mktemp -d)
sock=ev40sim-rewind-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/tmux_screen.sh"
fail() { echo "$1"; screen; exit 1; }
clock() { screen | grep -oE 't = [0-9]+\.[0-9] s' | head -1 | grep -oE '[0-9]+\.[0-9]'; }

t -u new-session -d -s run -x 120 -y 40 \
  "cd '$tmp' && '$sim' run '$elf' --assets '$assets' --interactive --events events.jsonl \
   --uart-out console.txt --record inputs.rec --keys b@8; echo \"exit status \$?\"; sleep 60"
wait_for "< back 5 s"
# Past the welcome pause as fast as the board goes, then at 1x.
t send-keys -t run + + +
wait_for "speed max"
wait_for "t = (1[2-9]|[2-9][0-9])\\." -E
t send-keys -t run -- - - -
wait_for "speed 1×"
t send-keys -t run a 3
wait_for " Abre la caja número 4"
jumps=0 after=$(clock)
while awk -v a="$after" 'BEGIN { exit !(a >= 8) }'; do
  before=$after
  t send-keys -t run '<'
  jumps=$((jumps + 1))
  for _ in $(seq 1 300); do
    after=$(clock)
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(a < b - 1) }' && break
    sleep 0.2
  done
  awk -v b="$before" -v a="$after" 'BEGIN { exit !(a <= b - 4.5 && a > b - 6) }' || fail "back from $before to $after"
  [ "$jumps" = 1 ] && wait_for "went back from t = "
done
screen | grep -qF " Abre la caja número 4" && fail "the console shows what came after the moment gone back to"
wait_for " ESTADOS DE LAS CAJAS"
# The script's key is up again once the report is out and a moment has passed.
wait_for "no hay clientes en la cola."
shown=$(clock)
for _ in $(seq 1 300); do
  awk -v s="$shown" -v a="$(clock)" 'BEGIN { exit !(a >= s + 0.5) }' && break
  sleep 0.1
done
t send-keys -t run a 5
wait_for " Abre la caja número 6"
t send-keys -t run q
wait_for "exit status 0"

cd "$tmp"
console=$(iconv -f ISO-8859-1 -t UTF-8 console.txt)
grep -qF " Abre la caja número 6" <<<"$console" || { echo "checkout 6 is not in the console file"; exit 1; }
grep -qF " Abre la caja número 4" <<<"$console" && { echo "the console file keeps the discarded timeline"; exit 1; }
# Each jump went back to before the one before it landed: only the last is in this timeline.
[ "$(grep -c '"dev":"timeline"' events.jsonl)" = 1 ] || { echo "the last jump is not marked once in the event log"; exit 1; }
[ "$(grep -c "ESTADOS DE LAS CAJAS" console.txt)" = 1 ] || { echo "the script's status report is not in the console once"; exit 1; }
"$sim" run "$elf" --assets "$assets" --quiet --replay inputs.rec --events fresh.jsonl --uart-out fresh.txt
cmp fresh.txt console.txt || { echo "a fresh run of the recorded inputs writes another console"; exit 1; }
cmp fresh.jsonl <(grep -v '"dev":"timeline"' events.jsonl) || { echo "a fresh run of the recorded inputs logs other events"; exit 1; }
echo "going back in the terminal: ok"
