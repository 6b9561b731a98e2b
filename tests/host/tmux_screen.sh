# What the tmux tests of the terminal view share, sourced by them: the server on socket $sock,
# the screen of pane $pane (run unless set), and waits for what it shows. The sourcing script
# defines fail MESSAGE (say what went wrong, show the screen, exit 1).
t() { tmux -L "$sock" "$@"; }
pane=${pane:-run}
screen() { t capture-pane -p -t "$pane"; }
wait_for() {  # wait_for TEXT [grep flag]: up to 60 s for TEXT to appear on the screen
  for _ in $(seq 1 300); do
    if screen | grep -q "${2:--F}" -- "$1"; then return 0; fi
    sleep 0.2
  done
  fail "never on the screen: $1"
}
wait_gone() {  # wait_gone TEXT: up to 60 s for TEXT to leave the screen
  for _ in $(seq 1 300); do
    if ! screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.2
  done
  fail "still on the screen: $1"
}
