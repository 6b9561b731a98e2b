#!/usr/bin/env bash
# `ev40sim run --interactive` as a person uses it, in a real terminal (tmux): keys typed during
# the welcome pause are taken afterwards; cursor and function keys press nothing; a pending
# command shows; the log, the status report and the LEDs show on screen; help, pause, speed,
# a too small window and reset; the WAV is valid while it grows; q leaves cleanly, naming the
# files it kept and writing no others. Then, in a shell with job control, Ctrl-Z hands the
# terminal back as it was (so does a SIGTSTP sent from outside), fg brings the view back and
# Ctrl-C ends it as it ends any command.
#   interactive_tmux.sh EV40SIM CAJAS_ELF ASSETS_DIR
set -euo pipefail
sim=$(realpath "$1") elf=$(realpath "$2") assets=$(realpath "$3")
tmp=$(mktemp -d)
mkdir "$tmp/cwd" "$tmp/cwd2"
sock=ev40sim-test-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/tmux_screen.sh"
fail() { echo "$1"; screen; exit 1; }
clock() { screen | grep -oE 't = [0-9]+\.[0-9] s' | head -1; }

t -u new-session -d -s run -x 120 -y 40 \
  "cd '$tmp/cwd' && '$sim' run '$elf' --assets '$assets' --interactive --lcd-png '$tmp/lcd.png' \
   --wav '$tmp/sound.wav' --uart-out '$tmp/console.txt'; echo \"exit status \$?\"; sleep 60"
wait_for "q quit"
# Keys pressed before the firmware has armed the keypad are lost, as on the board: wait until
# the welcome pause is over (the status line shows the simulated time).
wait_for "t = ([6-9]|[1-9][0-9])\\." -E
# Cursor, editing and function keys press nothing, not even those whose sequences hold a
# keypad key's letter or digits (Left is ESC [ D, PgUp ESC [ 5 ~, F5 ESC [ 1 5 ~).
t send-keys -t run Left Right Up Down Home End DC IC F1 F5 F12
# Open checkout 4: the command waits for its digit on the status line, and a PgUp meanwhile
# only scrolls the console.
t send-keys -t run a
wait_for "A: open which checkout?"
t send-keys -t run PPage
wait_for "newer lines below: PgDn"
t send-keys -t run NPage
wait_gone "newer lines below"
t send-keys -t run 3
wait_for " Abre la caja n"
wait_gone "A: open which checkout?"
# Report it free, then customers arrive: it is assigned at once, with its announcement.
t send-keys -t run 3 e
wait_for " Al menos hay un cliente esperando"
wait_for "1 ● on"
# The status report fits the console pane whole.
t send-keys -t run b
wait_for " Caja número 10:cerrada."
screen | grep -qF " ESTADOS DE LAS CAJAS" || fail "the status report's head is not on the screen"
screen | grep -qF " Caja número 4:abierta,ocupada." || fail "checkout 4 missing from the report"

# The announcement was written: the WAV's header already counts it while the run goes on.
samples=$(soxi -s "$tmp/sound.wav")
size=$(stat -c %s "$tmp/sound.wav")
[ "$samples" -gt 8000 ] || fail "the growing WAV's header counts $samples samples"
[ $((44 + 4 * samples)) -le "$size" ] || fail "the WAV header claims more than the file holds"

# Help: the keypad's layout, closed again with Escape.
t send-keys -t run '?'
wait_for "9 free 10"
screen | grep -qF "A open +n" || fail "no word of A in the help"
t send-keys -t run Escape
wait_gone "9 free 10"
# Pause holds the clock; space resumes it.
t send-keys -t run Space
wait_for "PAUSED"
before=$(clock); sleep 1; after=$(clock)
[ "$before" = "$after" ] || fail "the clock ran while paused: $before, then $after"
t send-keys -t run Space
wait_gone "PAUSED"
# Speed: 2x, 5x, as fast as possible, and back to 1x.
t send-keys -t run +
wait_for "speed 2×"
t send-keys -t run + +
wait_for "speed max"
t send-keys -t run -- - - -
wait_for "speed 1×"
# Too small a window gets one line asking for more room.
t resize-window -t run -x 40 -y 12
wait_for "Enlarge the window"
t resize-window -t run -x 120 -y 40
wait_for "q quit"
# Reset: the board starts again from its boot ROM (the LEDs go dark, the banner comes again).
t send-keys -t run r
wait_for "1 ○ off"
# The banner comes again at the line's pace: leaving before it has been sent would lose it.
for _ in $(seq 1 300); do
  [ "$(grep -c "Zuvo Firmware" "$tmp/console.txt" 2>/dev/null)" -ge 2 ] && break
  sleep 0.2
done

t send-keys -t run q
wait_for "exit status 0"
screen | grep -qF "LCD picture (updated on every change): $tmp/lcd.png" || fail "no word of the PNG"
screen | grep -qF "Sound (WAV): $tmp/sound.wav" || fail "no word of the WAV"
screen | grep -qF "Console log: $tmp/console.txt" || fail "no word of the console log"
[ -s "$tmp/lcd.png" ] || { echo "no LCD picture written"; exit 1; }
[ "$(head -c 4 "$tmp/sound.wav" | od -An -c | tr -d ' ')" = "RIFF" ] || { echo "no WAV written"; exit 1; }
# The log holds the three commands typed and nothing that a sequence's bytes would have pressed.
events=$(LC_ALL=C grep -aE '^( Abre| Cierra| Est. libre| la caja| Al menos| No hay|estado de cajas| Rebajas| Cierre)' \
         "$tmp/console.txt" | iconv -f ISO-8859-1 -t UTF-8 || true)
expected=$' Abre la caja número 4\n Está libre la caja número 4\n Al menos hay un cliente esperando\nestado de cajas'
[ "$events" = "$expected" ] || { echo "unexpected events in the log:"; echo "$events"; exit 1; }
[ "$(grep -c "Zuvo Firmware" "$tmp/console.txt")" -ge 2 ] || { echo "the reset did not restart the firmware"; exit 1; }
[ -z "$(ls -A "$tmp/cwd")" ] || { echo "files written where none was asked for:"; ls -A "$tmp/cwd"; exit 1; }

# Ctrl-Z in a shell with job control: the shell gets its terminal back as it was (typing
# echoes again), fg brings the view back; Ctrl-C ends it with status 130. Without file
# options nothing is written.
pane=shell
# shell_echoes WORD: the shell, given its terminal back, echoes a command typed at it (WORD shows
# twice: the command line and its output).
shell_echoes() {
  t send-keys -t shell "echo $1" Enter
  for _ in $(seq 1 50); do
    [ "$(screen | grep -c "$1")" -ge 2 ] && return 0
    sleep 0.2
  done
  return 1
}
# HISTFILE: what is typed here stays out of the user's own shell history.
t new-session -d -s shell -x 100 -y 30 "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"
# The view runs under a parent that waits for it in the same process group, as under `make run`:
# the whole job must stop, or the shell never gets its terminal back.
t send-keys -t shell "cd '$tmp/cwd2' && sh -c '\"\$0\" \"\$@\"; exit \$?' '$sim' run '$elf' --assets '$assets' --interactive" Enter
wait_for "q quit"
t send-keys -t shell C-z
wait_for "Stopped"
wait_gone "q quit"
shell_echoes terminal-restored || fail "the shell's terminal does not echo after Ctrl-Z"
t send-keys -t shell "fg" Enter
wait_for "q quit"
# A stop sent from outside (kill -TSTP) is taken like Ctrl-Z: the terminal is put back first.
sim_pid=$(pgrep -P "$(pgrep -P "$(t list-panes -t shell -F '#{pane_pid}')" | head -1)" | head -1)
[ -n "$sim_pid" ] || fail "no simulator process under the shell"
kill -TSTP "$sim_pid"
wait_gone "q quit"
shell_echoes after-kill-tstp || fail "the shell's terminal does not echo after kill -TSTP"
t send-keys -t shell "fg" Enter
wait_for "q quit"
# Ctrl-C leaves as it does any command: the terminal put back, status 130.
t send-keys -t shell C-c
wait_for "Stopped at t"
t send-keys -t shell 'echo "status $?"' Enter
wait_for "status 130"
screen | grep -qE "LCD picture|Sound \(WAV\)" && fail "files named that were not asked for"
[ -z "$(ls -A "$tmp/cwd2")" ] || { echo "files written where none was asked for:"; ls -A "$tmp/cwd2"; exit 1; }
echo "interactive session: ok"
