"""The Python client against the real simulator: how it starts or attaches to a board, what its
exceptions say, and the commands whose results it turns into Python values."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import ev40


@pytest.fixture
def board(built):
    sim, firmware, assets = built
    with ev40.Board(firmware, assets, ev40sim=sim) as b:
        yield b


def test_a_wait_that_runs_out_says_what_it_expected_and_what_came(board):
    board.expect_serial("Zuvo Firmware", timeout=1)
    with pytest.raises(ev40.Timeout) as e:
        board.expect_serial("Abre la caja", timeout=0.5)
    text = str(e.value)
    assert "expected 'Abre la caja' on the console within 0.5 s" in text
    assert "the timeout ran out at t=0.50" in text
    assert "Memoria total usada" in e.value.seen  # the console since the last match
    # Timeout is an AssertionError, so pytest shows it as a failed check.
    assert isinstance(e.value, AssertionError)
    with pytest.raises(ev40.Timeout, match="an event of segs"):
        board.expect_event("segs", timeout=0.1, digit="9")


def test_a_refused_command_raises_with_its_code(board):
    with pytest.raises(ev40.CommandError) as e:
        board.read_memory(0x01D00000, 4)
    assert e.value.code == "bad-address" and "0x01d00000" in str(e.value)


def test_a_board_that_cannot_start_says_why(built, tmp_path):
    sim, _, _ = built
    with pytest.raises(ev40.BoardGone, match="ev40sim: .*missing.elf"):
        ev40.Board(str(tmp_path / "missing.elf"), ev40sim=sim)


def test_the_simulator_is_found_from_the_option_then_the_environment(monkeypatch):
    monkeypatch.setenv("EV40SIM", "/from/env")
    assert ev40.find_ev40sim("/given") == "/given"
    assert ev40.find_ev40sim() == "/from/env"


def test_snapshots_in_memory_and_in_a_file_replay_the_same_board(board, tmp_path):
    board.run(6)
    board.save_snapshot("ready")
    board.save_snapshot(file=tmp_path / "ready.snap")
    t = board.time

    def open_two():
        since = board.state()["console_cursor"]
        for k in "a1a2":
            board.press(k)
        board.run(0.2)
        return board.console(since), board.lcd_png()

    first = open_two()
    assert "Abre la caja número 2" in first[0] and "Abre la caja número 3" in first[0]
    board.load_snapshot("ready")
    assert board.time == t
    assert open_two() == first
    # A command waiting for its digit waits again after the load.
    board.press("c")
    board.save_snapshot("closing")
    board.press("1")
    assert board.pending is None
    board.load_snapshot("closing")
    assert board.pending == "C"
    board.load_snapshot(file=tmp_path / "ready.snap")
    assert open_two() == first


def test_memory_written_reads_back_and_the_lcd_comes_in_both_forms(board, tmp_path):
    board.write_memory(0x0C7F0000, b"\x01\x02\xfe\xff")
    assert board.read_memory(0x0C7F0000, 4) == b"\x01\x02\xfe\xff"
    assert board.lcd_levels() == [[0] * 320] * 240  # the panel is dark before the firmware starts it
    board.run(1)
    levels = board.lcd_levels()
    assert len(levels) == 240 and {len(r) for r in levels} == {320} and any(any(r) for r in levels)
    png = board.lcd_png(tmp_path / "lcd.png")
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and (tmp_path / "lcd.png").read_bytes() == png
    regs = board.registers()
    assert len(regs["r"]) == 16 and regs["pc"] == regs["r"][15] and regs["mode"] in ("svc", "irq")


def test_serial_input_reaches_the_board(board):
    board.run(6)
    since = board.state()["console_cursor"]
    assert board.write_serial("ñ")["bytes"] == 1
    board.run(0.1)
    # The product does not read its serial line: the byte is taken and nothing is logged for it.
    assert board.console(since) == ""


def test_two_boards_given_the_same_inputs_show_the_same(built):
    sim, firmware, assets = built
    seen = []
    for _ in range(2):
        with ev40.Board(firmware, assets, ev40sim=sim) as b:
            b.run(6)
            b.keys("a@0,3@0.3,3@0.6,e@0.9")
            b.run(1)
            seen.append((b.console(), b.events(), b.state()))
    assert seen[0] == seen[1]


def test_clients_attach_in_turn_to_a_board_on_a_unix_socket(built):
    sim, firmware, assets = built
    # A socket's path is short (108 bytes): a folder of its own directly under /tmp.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ev40-", dir="/tmp"))
    path = folder / "board.sock"
    p = subprocess.Popen([sim, "run", firmware, "--assets", assets, "--control", f"unix:{path}"],
                         stderr=subprocess.PIPE)
    try:
        # The socket is there once the board listens; until then a connect is refused.
        while True:
            try:
                first = ev40.Board.attach(f"unix:{path}")
                break
            except (FileNotFoundError, ConnectionRefusedError):
                assert p.poll() is None, p.stderr.read().decode()
        assert stat.S_IMODE(os.stat(path).st_mode) & 0o077 == 0  # the owner's alone
        with first:
            first.run(6)
            first.press("a")
        with ev40.Board.attach(f"unix:{path}") as second:
            assert second.pending == "A"  # the same board, where the first client left it
            second.press("4")
            second.expect_serial("Abre la caja número 5", timeout=1)
            second.request("quit")
        assert p.wait(timeout=30) == 0
        assert not path.exists()
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()
        p.stderr.close()
    # A path that exists already is never taken over, and the run it refuses writes no output.
    path.write_text("mine")
    events = os.path.join(folder, "events.jsonl")
    with open(events, "w") as f:
        f.write("kept\n")
    r = subprocess.run([sim, "run", firmware, "--control", f"unix:{path}", "--events", events],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 2 and "exists already" in r.stderr and path.read_text() == "mine"
    assert open(events).read() == "kept\n"
    shutil.rmtree(folder)


def test_a_thousand_presses_each_checked(built):
    sim, firmware, assets = built
    here = os.path.dirname(os.path.abspath(__file__))
    bench = os.path.join(here, "..", "..", "bench", "control_presses.py")
    r = subprocess.run([sys.executable, bench, sim, firmware, assets, "1000"], capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, r.stderr
    assert "1000 key presses, each checked" in r.stdout
