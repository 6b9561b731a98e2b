"""The control protocol on a paced board: `ev40sim run --web`, driven on its /control WebSocket
while the board runs to the host's clock. The same requests as on an unpaced board, answered
from the live board; a run answers once the paced board got where it waits for."""

import json
import re
import subprocess
import time

import pytest

import ev40
from ev40.websocket import HandshakeError, WebSocketLines
from test_protocol import BAD_ARGS, MALFORMED


class WebBoard:
    def __init__(self, built):
        sim, firmware, assets = built
        self.p = subprocess.Popen([sim, "run", firmware, "--assets", assets, "--quiet", "--web", "127.0.0.1:0"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.p.stderr.readline().decode()
        m = re.search(r"http://(127\.0\.0\.1:\d+)/", line)
        assert m, "ev40sim did not serve: " + line + self.p.stderr.read().decode()
        self.host = m.group(1)
        self.url = f"ws://{self.host}/control"

    def socket(self, **kw):
        ws = WebSocketLines(self.url, **kw)
        assert ws.receive()["hello"]["paced"] is True
        return ws

    def close(self):
        self.p.terminate()
        self.p.wait(timeout=30)
        rest = self.p.stderr.read().decode()
        self.p.stderr.close()
        return rest


@pytest.fixture
def web(built):
    w = WebBoard(built)
    yield w
    w.close()


def ask(ws, cmd, id=1, **args):
    ws.send({"id": id, "cmd": cmd, "args": args})
    return ws.receive()


def test_the_product_is_driven_on_the_paced_board_as_on_an_unpaced_one(web, tmp_path):
    with ev40.Board.attach(web.url) as b:
        assert b.request("speed", speed=0)["speed"] == 0  # the start as fast as the host allows
        b.request("run", **{"for": 6})
        # A live board runs on between answers: at its own pace what a check reads is what it
        # shows a moment after the match.
        b.request("speed", speed=1)
        b.press("a")
        b.press("3")
        assert b.expect_serial("Abre la caja número 4", timeout=2) == "Abre la caja número 4"
        assert b.pending is None
        s = b.request("state")
        assert s["paced"] is True and s["paused"] is False
        b.lcd_png(tmp_path / "x.png")
        assert (tmp_path / "x.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_run_ends_at_its_limit_in_board_time_at_the_boards_pace(web):
    ws = web.socket()
    t0 = ask(ws, "state")["result"]["t"]
    start = time.monotonic()
    r = ask(ws, "run", until=t0 + 0.5)["result"]
    # The loop's slices stop at the run's limit, exactly; the board got there at its own pace.
    assert r["stopped"] == "time" and r["t"] == pytest.approx(t0 + 0.5, abs=1e-6)
    assert time.monotonic() - start >= 0.3
    r = ask(ws, "run", serial="never shown", timeout=0.2)["result"]
    assert r["stopped"] == "timeout" and "seen" in r
    # The firmware's idle loop comes back to where it stands now: the board leaves it first.
    pc = ask(ws, "registers")["result"]["pc"]
    r = ask(ws, "run", pc=pc, timeout=1)["result"]
    assert r["stopped"] == "pc" and r["pc"] == pc


def test_while_a_run_waits_the_live_board_answers_and_a_second_run_is_busy(web):
    ws = web.socket()
    ws.send({"id": 1, "cmd": "run", "args": {"for": 1}})
    ws.send({"id": 2, "cmd": "state"})
    ws.send({"id": 3, "cmd": "press", "args": {"key": "a"}})
    ws.send({"id": 4, "cmd": "memory.read", "args": {"address": 0x0C100000, "length": 4}})
    answers = [ws.receive() for _ in range(4)]
    assert [a["id"] for a in answers] == [2, 3, 4, 1], answers
    assert answers[1]["error"]["code"] == "busy"
    assert answers[3]["result"]["stopped"] == "time"
    assert answers[3]["result"]["t"] >= answers[0]["result"]["t"]


def test_pause_holds_the_board_and_a_waiting_run_until_resume(web):
    ws = web.socket()
    assert ask(ws, "pause")["result"]["paused"] is True
    t = ask(ws, "state")["result"]["t"]
    ws.send({"id": 2, "cmd": "run", "args": {"for": 0.05}})
    # Watched for longer than the run's stretch takes at the board's pace: the run is not
    # answered, the board stays put.
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        a = ask(ws, "state", id=3)
        assert a["id"] == 3 and a["result"]["t"] == t, a
    assert ask(ws, "resume", id=5)["result"]["paused"] is False
    r = ws.receive()
    assert r["id"] == 2 and r["result"]["t"] == pytest.approx(t + 0.05, abs=1e-6)


def test_a_reset_and_a_snapshot_answer_from_the_live_board(web):
    ws = web.socket()
    ask(ws, "run", serial="Zuvo Firmware")
    saved = ask(ws, "snapshot.save", name="a")["result"]["t"]
    ask(ws, "run", **{"for": 0.5})
    assert ask(ws, "snapshot.load", name="a")["result"]["t"] == saved
    # The pace goes on from the moment loaded, not from where the board had been.
    assert ask(ws, "run", **{"for": 0.1})["result"]["t"] < saved + 0.5
    assert "result" in ask(ws, "reset")
    assert ask(ws, "run", serial="Zuvo Firmware", timeout=5)["result"]["stopped"] == "serial"


def test_goto_takes_the_board_back_and_the_match_cursors_to_the_new_timeline(web):
    ws = web.socket()
    assert ask(ws, "speed", speed=0)["result"]["speed"] == 0
    ask(ws, "run", **{"for": 6})
    ask(ws, "speed", speed=1)
    ask(ws, "press", key="b")
    reported = ask(ws, "run", serial="ESTADOS DE LAS CAJAS", timeout=5)["result"]["at"]
    g = ask(ws, "goto", t=reported - 1)["result"]
    assert reported - 1.06 < g["t"] <= reported - 1 and g["from"] > reported
    # The report is of the discarded future: after the cursor the console has only what the
    # new timeline says, and no key asks for the report there.
    ask(ws, "run", **{"for": 1.5})
    assert "ESTADOS" not in ask(ws, "console", **{"from": g["cursor"]})["result"]["text"]
    assert ask(ws, "goto", back=0.5)["result"]["t"] < g["t"] + 1.5
    for args in ({}, {"t": 1, "back": 1}, {"back": 0}):
        assert ask(ws, "goto", **args)["error"]["code"] == "bad-args"


def test_malformed_requests_get_their_errors_and_a_client_gone_mid_run_harms_nothing(web):
    ws = web.socket()
    # A WebSocket's text is UTF-8, and a message longer than a request may be is not read: the
    # socket closes for those (below); every other case is answered as on a byte stream.
    cases = [(line, code, id_) for line, code, id_ in MALFORMED if code != "too-large" and b"\xff" not in line]
    cases += [(json.dumps({"id": 7, "cmd": c, "args": a}).encode(), code, 7)
              for c, a, code in BAD_ARGS if code != "unpaced" and "file" not in a]
    cases += [(b'{"id":9,"cmd":"speed","args":{"speed":3}}', "bad-args", 9)]
    for line, code, id_ in cases:
        ws._frame(0x1, line)
        answer = ws.receive()
        assert answer.get("id") == id_ and answer.get("error", {}).get("code") == code, (line[:80], answer)
    ws._frame(0x1, b'{"id":1,"cmd":"\xff"}')
    assert ws.receive() is None
    ws = web.socket()
    try:
        ws._frame(0x1, b'{"id":1,"cmd":"state","args":{"x":"' + b"A" * (2 << 20) + b'"}}')
        assert ws.receive() is None
    except (BrokenPipeError, ConnectionResetError):
        pass  # closed before the message was all sent
    ws = web.socket()
    ws.send({"id": 1, "cmd": "run", "args": {"for": 100}})
    ws.close()
    ws = web.socket()
    assert ask(ws, "run", **{"for": 0.1})["result"]["stopped"] == "time"


def test_the_web_port_reaches_no_file_of_the_host(web, built, tmp_path):
    # Any local user (or, with a HOST, another machine) may open this socket: a file named in a
    # request would be written or read with the rights of the board's owner.
    ws = web.socket()
    _, firmware, _ = built
    for cmd, args in [("lcd", {"file": str(tmp_path / "x.png")}),
                      ("snapshot.save", {"file": str(tmp_path / "s.snap")}),
                      ("snapshot.load", {"file": firmware})]:
        assert ask(ws, cmd, **args)["error"]["code"] == "no-files", cmd
    assert list(tmp_path.iterdir()) == []
    assert ask(ws, "snapshot.save", name="here")["result"]["t"] >= 0  # the board may not have run yet
    assert ask(ws, "lcd")["result"]["png"]


def test_another_sites_page_may_not_open_the_control_socket(web):
    with pytest.raises(HandshakeError, match="403"):
        WebSocketLines(web.url, origin="http://evil.example")
    with pytest.raises(HandshakeError, match="403"):
        WebSocketLines(web.url, origin="null")
    # A program sends no Origin; a page of this board sends its own.
    web.socket().close()
    web.socket(origin=f"http://{web.host}").close()
