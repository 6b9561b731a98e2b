#!/usr/bin/env bash
# `ev40sim run --uart-pty` with picocom (in tmux) as its serial terminal: the line is named on
# stderr, the board waits for the terminal and shows its banner there, the terminal program
# leaves and a second one, under luit as the README gives it for a UTF-8 terminal, sees the
# status report a later key asks for with its ISO-8859-1 "ú" shown right, and the run ends
# normally at its time limit.
#   uart_pty_cli.sh EV40SIM CAJAS_ELF ASSETS_DIR
set -euo pipefail
sim=$1 elf=$2 assets=$3
tmp=$(mktemp -d)
sock=ev40sim-pty-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT

wait_for() {  # wait_for FILE TEXT: up to 30 s
  for _ in $(seq 1 300); do
    if grep -qaF -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "never in $1: $2"; cat "$1" 2>/dev/null; exit 1
}
picocom() {  # picocom LOG [WRAPPER...]: a terminal program on the board's line
  local log=$1; shift
  LC_ALL=C.UTF-8 tmux -u -L "$sock" new-session -d -s "$log" -x 100 -y 30 \
    "$* picocom -q -b 115200 --imap lfcrlf --logfile '$tmp/$log' '$port'"
}
wait_for_screen() {  # wait_for_screen SESSION TEXT: what the terminal shows, up to 30 s
  for _ in $(seq 1 300); do
    if LC_ALL=C.UTF-8 tmux -u -L "$sock" capture-pane -p -t "$1" | grep -qaF -- "$2"; then return 0; fi
    sleep 0.1
  done
  echo "never on the screen of $1: $2"; LC_ALL=C.UTF-8 tmux -u -L "$sock" capture-pane -p -t "$1"; exit 1
}

"$sim" run "$elf" --assets "$assets" --uart-pty --until 8.5 --keys b@6.5 --quiet 2>"$tmp/stderr" &
pid=$!
wait_for "$tmp/stderr" "ev40sim: UART0 on /dev/"
port=$(sed -n 's/^ev40sim: UART0 on //p' "$tmp/stderr")
[ -c "$port" ] || { echo "not a terminal device: $port"; exit 1; }

picocom first
wait_for "$tmp/first" "Zuvo Firmware 0.01"
tmux -L "$sock" send-keys -t first C-a C-x
for _ in $(seq 1 300); do  # until picocom has left
  tmux -L "$sock" has-session -t first 2>/dev/null || break
  sleep 0.1
done
picocom second luit -encoding ISO-8859-1 --
wait_for "$tmp/second" "ESTADOS DE LAS CAJAS"
wait_for_screen second "Caja número 10:"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "ev40sim ended with status $status"; cat "$tmp/stderr"; exit 1; }
[ "$(wc -l < "$tmp/stderr")" = 1 ] || { echo "more than the one line on stderr:"; cat "$tmp/stderr"; exit 1; }
echo "uart pty: ok"
