"""The control protocol spoken raw, as a client written from docs/control.md alone would: one
JSON object per line on ev40sim's stdin, one per line back on its stdout."""

import json
import subprocess

import pytest


class Raw:
    def __init__(self, built, *extra):
        sim, firmware, assets = built
        self.p = subprocess.Popen([sim, "run", firmware, "--assets", assets, "--control", "-", *extra],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.hello = self.read()

    def write(self, data):
        self.p.stdin.write(data)
        self.p.stdin.flush()

    def read(self):
        line = self.p.stdout.readline()
        assert line, "ev40sim ended: " + self.p.stderr.read().decode()
        return json.loads(line)

    def ask(self, cmd, id=1, **args):
        self.write(json.dumps({"id": id, "cmd": cmd, "args": args}).encode() + b"\n")
        return self.read()

    def close(self):
        self.p.stdin.close()
        rc = self.p.wait(timeout=30)
        self.p.stdout.close()
        self.p.stderr.close()
        return rc


@pytest.fixture
def raw(built):
    r = Raw(built)
    yield r
    assert r.close() == 0


def test_greets_with_protocol_and_version(raw):
    assert raw.hello == {"hello": {"protocol": "ev40-control", "version": 1, "paced": False, "t": 0.0}}


HUGE = b'{"id":1,"cmd":"state","args":{"x":"' + b"A" * (2 << 20) + b'"}}'
DEEP = b"[" * 100000 + b"]" * 100000

# (what is sent, the error code, the id the answer carries). None of them runs the board.
MALFORMED = [
    (b"not json", "parse-error", None),
    (b'{"id":1,"cmd":"\xff"}', "parse-error", None),
    (b'{"id":1,"cmd":"state"', "parse-error", None),
    (DEEP, "invalid-request", None),
    (b"[1,2]", "invalid-request", None),
    (b'{"cmd":"state"}', "invalid-request", None),
    (b'{"id":1.5,"cmd":"state"}', "invalid-request", None),
    (b'{"id":[1],"cmd":"state"}', "invalid-request", None),
    (b'{"id":1}', "invalid-request", 1),
    (b'{"id":"a","cmd":"state","args":[]}', "invalid-request", "a"),
    (b'{"id":1,"cmd":"fly"}', "unknown-command", 1),
    (HUGE, "too-large", None),
]

BAD_ARGS = [
    ("memory.read", {"address": 0xFFFFFFFF, "length": 2}, "bad-address"),
    ("memory.read", {"address": "0x01d00000", "length": 4}, "bad-address"),   # device registers
    ("memory.read", {"address": "0x10000000", "length": 1}, "bad-address"),   # nothing there
    ("memory.read", {"address": -4, "length": 1}, "bad-args"),
    ("memory.read", {"address": "0x1" + "0" * 16, "length": 1}, "bad-args"),
    ("memory.read", {"address": 0x0C000000, "length": 1 << 20}, "bad-args"),
    ("memory.write", {"address": "0x10000000", "hex": "00"}, "bad-address"),
    ("memory.write", {"address": 0x0C000000, "hex": "zz"}, "bad-args"),
    ("memory.write", {"address": 0x0C000000, "hex": "0"}, "bad-args"),
    ("press", {"key": "g"}, "bad-args"),
    ("press", {"key": 16}, "bad-args"),
    ("press", {"key": "1", "hold": 0}, "bad-args"),
    ("hold", {}, "bad-args"),
    ("keys", {"keys": "5@x"}, "bad-args"),
    ("keys", {"keys": "1@100000"}, "bad-args"),
    ("uart.write", {"text": "€"}, "bad-args"),
    ("run", {}, "bad-args"),
    ("run", {"for": -1}, "bad-args"),
    ("run", {"for": 1e9}, "bad-args"),
    ("run", {"for": "5 parsecs"}, "bad-args"),
    ("run", {"until": 200000}, "bad-args"),
    ("run", {"regex": "("}, "bad-args"),
    ("run", {"serial": ""}, "bad-args"),
    ("run", {"serial": "x", "regex": "x"}, "bad-args"),
    ("run", {"event": "segs"}, "bad-args"),
    ("run", {"event": {"dev": "sgs"}, "timeout": 1}, "bad-args"),
    ("subscribe", {"events": ["segs", "ledz"]}, "bad-args"),
    ("lcd", {"format": "gif"}, "bad-args"),
    ("lcd", {"file": "/nonexistent/dir/x.png"}, "file-error"),
    ("snapshot.load", {"name": "never"}, "no-such-snapshot"),
    ("snapshot.load", {"file": "/nonexistent"}, "file-error"),
    ("snapshot.save", {}, "bad-args"),
    ("snapshot.save", {"file": "/nonexistent/dir/s.snap"}, "file-error"),
    ("pause", {}, "unpaced"),
    ("speed", {"speed": 2}, "unpaced"),
    ("goto", {"t": 1, "back": 1}, "bad-args"),
]


def test_a_board_driven_only_by_the_protocol_keeps_no_history_to_go_back_in(raw):
    raw.ask("run", **{"for": 1})
    assert raw.ask("goto", back=0.5)["error"]["code"] == "no-history"
    assert raw.ask("state")["result"]["t"] >= 1


def test_each_malformed_or_hostile_request_gets_its_error_and_the_board_is_unharmed(raw, tmp_path):
    raw.ask("run", serial="Zuvo Firmware")
    before = raw.ask("state")["result"]
    memory = raw.ask("memory.read", address=0x0C100000, length=64)["result"]["hex"]
    garbage = tmp_path / "garbage.snap"
    garbage.write_bytes(b"EV40SNAP" + b"\x01" * 100)
    cases = [(line, code, id_) for line, code, id_ in MALFORMED]
    cases += [(json.dumps({"id": 7, "cmd": c, "args": a}).encode(), code, 7) for c, a, code in BAD_ARGS]
    cases += [(json.dumps({"id": 8, "cmd": "snapshot.load", "args": {"file": str(garbage)}}).encode(), "file-error", 8)]
    for line, code, id_ in cases:
        raw.write(line + b"\n")
        answer = raw.read()
        assert answer.get("id") == id_, (line[:80], answer)
        assert answer.get("error", {}).get("code") == code, (line[:80], answer)
        assert answer["error"]["message"] and "\n" not in answer["error"]["message"]
    after = raw.ask("state")["result"]
    assert after == before
    assert raw.ask("memory.read", address=0x0C100000, length=64)["result"]["hex"] == memory
    # The board goes on as if nothing had come.
    raw.ask("run", **{"for": 6})
    raw.ask("press", key="a")
    raw.ask("press", key="3")
    assert raw.ask("run", serial="Abre la caja número 4", timeout=1)["result"]["stopped"] == "serial"


def test_requests_sent_together_with_a_reset_are_answered_in_order_after_it(raw):
    raw.ask("run", serial="Zuvo Firmware")
    raw.ask("run", **{"for": 6})
    t = raw.ask("state")["result"]["t"]
    batch = [{"id": 1, "cmd": "reset"}, {"id": 2, "cmd": "state"}, {"id": 3, "cmd": "press", "args": {"key": "a"}},
             {"id": 4, "cmd": "state"}, {"id": 5, "cmd": "run", "args": {"serial": "Zuvo Firmware"}}]
    raw.write(b"".join(json.dumps(r).encode() + b"\n" for r in batch))
    answers = [raw.read() for _ in batch]
    assert [a["id"] for a in answers] == [1, 2, 3, 4, 5]
    assert all("result" in a for a in answers), answers
    assert answers[1]["result"]["t"] == t and answers[1]["result"]["lcd_on"] is False
    # The key pressed while the board starts again comes before its keypad is armed: no command.
    assert answers[3]["result"]["pending"] is None
    assert answers[4]["result"]["stopped"] == "serial"


def test_a_run_answers_what_stopped_it(raw):
    cases = [
        ({"serial": "Zuvo Firmware", "timeout": 1}, "serial"),
        ({"regex": "^- CPU \\.+ (.*)$", "timeout": 1}, "regex"),
        ({"event": {"dev": "lcd"}, "timeout": 10}, "event"),
        ({"serial": "nunca", "timeout": 0.5}, "timeout"),
        ({"serial": "nunca", "for": 0.25, "timeout": 5}, "time"),
        ({"until": 3}, "time"),
        ({"for": 0.5}, "time"),
    ]
    for args, stopped in cases:
        r = raw.ask("run", **args)["result"]
        assert r["stopped"] == stopped, (args, r)
        if stopped == "timeout":
            assert r["seen"]  # what the console showed instead
    assert raw.ask("state")["result"]["t"] == pytest.approx(3.5, abs=1e-6)
    # The core goes past the address it stands at and stops there when it comes round again
    # (the firmware waits in a loop); an address it never runs ends at the timeout.
    pc, t = raw.ask("registers")["result"]["pc"], 3.5
    for _ in range(2):
        r = raw.ask("run", pc=pc, timeout=1)["result"]
        assert r["stopped"] == "pc" and r["pc"] == pc and r["t"] > t, r
        t = r["t"]
        assert raw.ask("registers")["result"]["pc"] == pc
    assert raw.ask("run", pc=0x0C7FFFF0, timeout=0.1)["result"]["stopped"] == "timeout"


def test_events_are_pushed_before_the_answer_that_made_them(raw):
    raw.ask("run", **{"for": 6})
    assert raw.ask("subscribe", events=["segs"])["result"] == {}
    raw.write(json.dumps({"id": 2, "cmd": "press", "args": {"key": "7"}}).encode() + b"\n")
    first = raw.read()
    assert first["event"]["dev"] == "segs" and first["event"]["digit"] == "7"
    while "event" in first:
        first = raw.read()
    assert first["id"] == 2


def test_the_console_stays_off_stdout_and_a_closed_stdin_ends_the_run(built):
    r = Raw(built)
    r.ask("run", serial="Zuvo Firmware")
    r.p.stdin.close()
    assert r.p.wait(timeout=30) == 0
    assert r.p.stdout.read() == b""   # nothing but answers came on stdout
    r.p.stdout.close()
    r.p.stderr.close()


def test_a_snapshot_due_at_a_moment_is_written_when_a_request_runs_past_it(built, tmp_path):
    snap = tmp_path / "at1.ev40"
    r = Raw(built, "--save-state", f"{snap}@1")
    assert r.ask("run", until=0.5)["result"]["stopped"] == "time"
    assert not snap.exists()
    assert r.ask("run", id=2, until=2)["result"]["stopped"] == "time"
    assert snap.exists()
    assert r.close() == 0


@pytest.mark.parametrize("extra, message", [
    (["--web", "0"], "--control: cannot be combined with --web"),
    (["--until", "5"], "--control: cannot be combined with --until"),
    (["--semihosting"], "--control -: cannot be combined with --semihosting"),
])
def test_options_that_would_run_the_board_too_are_refused(built, extra, message):
    sim, firmware, assets = built
    p = subprocess.run([sim, "run", firmware, "--control", "-", *extra], capture_output=True, text=True, timeout=30)
    assert p.returncode == 2
    assert p.stderr.count("\n") == 1 and message in p.stderr, p.stderr


@pytest.mark.parametrize("address, message", [
    ("tcp:1234", "expected - (stdin and stdout) or unix:PATH"),
    ("unix:", "expected - (stdin and stdout) or unix:PATH"),
    ("unix:/" + "x" * 200, "longer than"),
])
def test_bad_addresses_are_refused(built, address, message):
    sim, firmware, _ = built
    p = subprocess.run([sim, "run", firmware, "--control", address], capture_output=True, text=True, timeout=30)
    assert p.returncode == 2 and message in p.stderr, p.stderr


def test_sigterm_ends_a_long_request_at_once(built):
    r = Raw(built)
    storm = ",".join(f"{i % 10}@{i * 0.25}" for i in range(40000))  # minutes of host time
    r.write(json.dumps({"id": 1, "cmd": "keys", "args": {"keys": storm}}).encode() + b"\n")
    r.p.terminate()
    assert r.p.wait(timeout=30) == 143
    out = r.p.stdout.read().splitlines()
    # The signal may come before the request is read; when it came during it, the answer says so.
    assert all(json.loads(line)["result"]["stopped"] == "interrupted" for line in out)
    for f in (r.p.stdin, r.p.stdout, r.p.stderr):
        f.close()


def test_the_longest_request_is_read_and_one_byte_more_is_not(raw):
    head, tail = b'{"id":1,"cmd":"state","args":{"pad":"', b'"}}'
    for size, answered in ((1 << 20, "result"), ((1 << 20) + 1, "error")):
        raw.write(head + b"x" * (size - len(head) - len(tail)) + tail + b"\n")
        assert answered in raw.read()
