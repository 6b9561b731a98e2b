#!/usr/bin/env bash
# `ev40sim run --interactive` as a person uses it, in a real terminal (tmux): keys typed during
# the welcome pause are taken afterwards, the log and the LEDs show on screen, and q leaves
# cleanly, naming the picture and sound files it kept.
#   interactive_tmux.sh EV40SIM CAJAS_ELF ASSETS_DIR
set -euo pipefail
sim=$1 elf=$2 assets=$3
tmp=$(mktemp -d)
sock=ev40sim-test-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

screen() { tmux -L "$sock" capture-pane -p -t run; }
wait_for() {  # wait_for TEXT [grep flag]: up to 60 s for TEXT to appear on the screen
  for _ in $(seq 1 300); do
    if screen | grep -q "${2:--F}" -- "$1"; then return 0; fi
    sleep 0.2
  done
  echo "never on the screen: $1"; screen; exit 1
}

tmux -L "$sock" -u new-session -d -s run -x 120 -y 40 \
  "'$sim' run '$elf' --assets '$assets' --interactive --lcd-png '$tmp/lcd.png' --wav '$tmp/sound.wav'; echo \"exit status \$?\"; sleep 60"
wait_for "q: quit"
# Keys pressed before the firmware has armed the keypad are lost, as on the board: wait until
# the welcome pause is over (the status line shows the simulated time).
wait_for "t = ([6-9]|[1-9][0-9])\\." -E
# Open checkout 4, report it free, then customers arrive: it is assigned at once.
for k in a 3 3 e; do tmux -L "$sock" send-keys -t run "$k"; done
wait_for " Abre la caja n"
wait_for " Al menos hay un cliente esperando"
wait_for "1 ● on"
tmux -L "$sock" send-keys -t run q
wait_for "exit status 0"
screen | grep -qF "LCD picture (updated on every change): $tmp/lcd.png" || { echo "no word of the PNG"; screen; exit 1; }
screen | grep -qF "Sound (WAV): $tmp/sound.wav" || { echo "no word of the WAV"; screen; exit 1; }
[ -s "$tmp/lcd.png" ] || { echo "no LCD picture written"; exit 1; }
[ "$(head -c 4 "$tmp/sound.wav" | od -An -c | tr -d ' ')" = "RIFF" ] || { echo "no WAV written"; exit 1; }
echo "interactive session: ok"
