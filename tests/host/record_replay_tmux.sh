#!/usr/bin/env bash
# A session typed into the interactive view (in tmux, as a person uses it) with --record, then
# replayed headless: every output of the replay equals the session's, byte for byte (events,
# console, sound, LCD pictures), and recording the replay gives the same recording.
#   record_replay_tmux.sh EV40SIM CAJAS_ELF ASSETS_DIR
set -euo pipefail
sim=$1 elf=$2 assets=$3
tmp=$(mktemp -d)
sock=ev40sim-rec-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

screen() { tmux -L "$sock" capture-pane -p -t run; }
wait_for() {  # wait_for TEXT [grep flag]: up to 60 s for TEXT to appear on the screen
  for _ in $(seq 1 300); do
    if screen | grep -q "${2:--F}" -- "$1"; then return 0; fi
    sleep 0.2
  done
  echo "never on the screen: $1"; screen; exit 1
}
outputs() {  # outputs DIR: every output of a run into DIR
  mkdir -p "$1/lcd"
  echo "--events $1/events.jsonl --uart-out $1/console.txt --wav $1/sound.wav --lcd-dir $1/lcd --lcd-png $1/lcd.png"
}

mkdir -p "$tmp/live"
tmux -L "$sock" -u new-session -d -s run -x 120 -y 40 \
  "'$sim' run '$elf' --assets '$assets' --interactive --record '$tmp/session.rec' $(outputs "$tmp/live"); echo \"exit status \$?\"; sleep 60"
wait_for "q quit"
wait_for "t = ([6-9]|[1-9][0-9])\\." -E
# Open checkout 4, report it free, customers arrive, then the status report.
for k in a 3 3 e b; do tmux -L "$sock" send-keys -t run "$k"; sleep 0.05; done
wait_for " Al menos hay un cliente esperando"
wait_for "1 ● on"
# The reset button, and a key typed while the board starts again.
tmux -L "$sock" send-keys -t run r 5
sleep 1
tmux -L "$sock" send-keys -t run q
wait_for "exit status 0"

grep -q " reset reset button$" "$tmp/session.rec" || { echo "the reset is not in the recording"; exit 1; }
grep -q " key 3 down$" "$tmp/session.rec" || { echo "the typed keys are not in the recording:"; cat "$tmp/session.rec"; exit 1; }
tail -1 "$tmp/session.rec" | grep -q " end$" || { echo "no end line"; cat "$tmp/session.rec"; exit 1; }

mkdir -p "$tmp/replay"
# shellcheck disable=SC2046
"$sim" run "$elf" --assets "$assets" --quiet --replay "$tmp/session.rec" --record "$tmp/replay.rec" $(outputs "$tmp/replay")

for f in events.jsonl console.txt sound.wav lcd.png; do
  cmp "$tmp/live/$f" "$tmp/replay/$f" || { echo "the replay's $f differs from the session's"; exit 1; }
done
diff -r "$tmp/live/lcd" "$tmp/replay/lcd" || { echo "the replay's LCD pictures differ"; exit 1; }
[ "$(ls "$tmp/live/lcd" | wc -l)" -ge 2 ] || { echo "too few LCD pictures to compare"; exit 1; }
cmp "$tmp/session.rec" "$tmp/replay.rec" || { echo "recording the replay gave another recording"; exit 1; }
echo "record and replay: ok"
