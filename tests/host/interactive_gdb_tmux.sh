#!/usr/bin/env bash
# The terminal view and GDB on one board, as a person uses them (tmux, gdb-multiarch): the view
# shows the board held until the debugger lets it run; a key typed in the view stops the board
# at the debugger's breakpoint in the keypad's handler; once the debugger has gone the board
# runs on in the view, which shows what the key did, and q leaves it.
#   interactive_gdb_tmux.sh EV40SIM CAJAS_ELF
set -euo pipefail
sim=$(realpath "$1") elf=$(realpath "$2")
tmp=$(mktemp -d)
sock=ev40sim-test-$$
gdbpid=
trap '[ -n "$gdbpid" ] && kill "$gdbpid" 2>/dev/null; tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/tmux_screen.sh"
fail() { echo "$1"; screen; [ -f "$tmp/gdb.out" ] && cat "$tmp/gdb.out"; exit 1; }

# The debugger's line goes to a file: the view has the terminal.
t -u new-session -d -s run -x 120 -y 40 \
  "'$sim' run '$elf' --interactive --gdb 127.0.0.1:0 2>'$tmp/err'; echo \"exit status \$?\"; sleep 60"
port=
for _ in $(seq 1 300); do
  port=$(grep -oE 'connection on 127\.0\.0\.1:[0-9]+' "$tmp/err" 2>/dev/null | grep -oE '[0-9]+$' || true)
  [ -n "$port" ] && break
  sleep 0.2
done
[ -n "$port" ] || fail "the debugger's port was never named"
wait_for "held by the debugger"
wait_for " t = 0.0 s"

cat > "$tmp/commands.gdb" <<GDB
set pagination off
set confirm off
target remote 127.0.0.1:$port
break keypad_down_isr
continue
info registers pc
delete
detach
GDB
gdb-multiarch -batch -nx -x "$tmp/commands.gdb" "$elf" >"$tmp/gdb.out" 2>&1 &
gdbpid=$!
# Let go, the board runs in the view; as fast as it can, past the welcome pause, after which
# the firmware takes keys.
wait_for "t = (0\.[1-9]|[1-9])" -E
t send-keys -t run + + +
wait_for "speed max"
wait_for "t = ([6-9]|[1-9][0-9])\\." -E
t send-keys -t run b
for _ in $(seq 1 300); do
  kill -0 "$gdbpid" 2>/dev/null || break
  sleep 0.2
done
wait "$gdbpid" || fail "gdb failed"
gdbpid=
grep -q "Breakpoint 1, " "$tmp/gdb.out" || fail "the key did not stop the board at the breakpoint"
# The status report the key asked for, once the debugger has let the board go.
wait_for "ESTADOS DE LAS CAJAS"
t send-keys -t run q
wait_for "exit status 0"
