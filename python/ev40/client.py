"""The synchronous client: one Board object, one request at a time, answers in order."""

import base64
import json
import os
import shutil
import socket
import subprocess
import threading
from collections import deque

from .websocket import WebSocketLines

PROTOCOL_VERSION = 1

# A wait's simulated seconds when the caller names none (the board's own default).
_DEFAULT_TIMEOUT = 10.0


class Ev40Error(Exception):
    """Anything the board or its connection refused."""


class BoardGone(Ev40Error):
    """The simulator ended or the connection closed; ``stderr`` holds its last words."""

    def __init__(self, message, stderr=""):
        super().__init__(message + (": " + stderr.strip().splitlines()[-1] if stderr.strip() else ""))
        self.stderr = stderr


class CommandError(Ev40Error):
    """A request answered with an error: ``code`` as docs/control.md lists them."""

    def __init__(self, cmd, code, message):
        super().__init__(f"{cmd}: {code}: {message}")
        self.cmd, self.code, self.message = cmd, code, message


class Timeout(Ev40Error, AssertionError):
    """A wait that ran out of simulated time; ``seen`` is the console since the last match."""

    def __init__(self, expected, result):
        self.expected, self.result = expected, result
        self.seen = result.get("seen", "")
        self.stopped = result.get("stopped")
        why = {"timeout": "the timeout ran out", "exit": "the program exited",
               "halted": "the core idles with nothing left to wake it"}.get(self.stopped, self.stopped)
        lines = "\n".join("    " + l for l in self.seen.splitlines()[-8:]) or "    (nothing new on the console)"
        super().__init__(f"expected {expected}; {why} at t={result.get('t', 0):.3f} s; the console since the "
                         f"last match:\n{lines}")


def find_ev40sim(explicit=None):
    """The ev40sim to start: ``explicit``, $EV40SIM, the build tree beside this package
    (build/bin/ev40sim of the source tree), then PATH."""
    if explicit:
        return explicit
    if os.environ.get("EV40SIM"):
        return os.environ["EV40SIM"]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.join(here, "..", "..", "build", "bin", "ev40sim")
    if os.access(beside, os.X_OK):
        return os.path.normpath(beside)
    found = shutil.which("ev40sim")
    if found:
        return found
    raise Ev40Error("ev40sim not found: give ev40sim=PATH, set EV40SIM, or put it on PATH")


class _Lines:
    """JSON lines over a byte stream: writes requests, reads answers and pushed events."""

    def __init__(self, rfile, wfile):
        self._r, self._w = rfile, wfile

    def send(self, obj):
        self._w.write(json.dumps(obj).encode() + b"\n")
        self._w.flush()

    def receive(self):
        line = self._r.readline()
        if not line:
            return None
        return json.loads(line)


class Board:
    """One simulated board. ``Board(firmware, assets)`` starts ``ev40sim run --control -``;
    ``Board.attach("unix:PATH")`` speaks to one started with ``--control unix:PATH``."""

    def __init__(self, firmware=None, assets=None, *, ev40sim=None, args=(), _connection=None):
        self.events_seen = []      # events pushed for a subscription, in order
        self._proc = None
        self._stderr = deque(maxlen=50)
        self._id = 0
        if _connection is not None:
            self._lines, self._sock = _connection
        else:
            firmware = firmware or os.environ.get("EV40_FIRMWARE")
            if not firmware:
                raise Ev40Error("no firmware: give Board(firmware, ...) or set EV40_FIRMWARE")
            assets = assets if assets is not None else os.environ.get("EV40_ASSETS")
            cmd = [find_ev40sim(ev40sim), "run", str(firmware), "--control", "-"]
            if assets:
                cmd += ["--assets", str(assets)]
            cmd += [str(a) for a in args]
            self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
            self._drainer = threading.Thread(target=self._drain, daemon=True)
            self._drainer.start()
            self._lines, self._sock = _Lines(self._proc.stdout, self._proc.stdin), None
        hello = self._lines.receive()
        if hello is None:
            self._gone("ev40sim ended before it greeted")
        info = hello.get("hello", {})
        if info.get("protocol") != "ev40-control" or info.get("version") != PROTOCOL_VERSION:
            raise Ev40Error(f"not a board speaking version {PROTOCOL_VERSION} of the control protocol: {hello}")

    @classmethod
    def attach(cls, address):
        """Speaks to a board already running: ``unix:PATH`` for one started with ``--control
        unix:PATH``, ``ws://HOST:PORT/control`` for one started with ``--web HOST:PORT``."""
        if address.startswith("ws://"):
            try:
                ws = WebSocketLines(address)
            except (OSError, ValueError) as e:
                raise Ev40Error(f"attach {address}: {e}") from None
            return cls(_connection=(ws, ws))
        if not address.startswith("unix:"):
            raise Ev40Error(f"attach: expected unix:PATH or ws://HOST:PORT/control, got {address!r}")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(address[5:])
        return cls(_connection=(_Lines(s.makefile("rb"), s.makefile("wb")), s))

    # ---- Lifetime ----

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the connection; a board this object started ends with it."""
        if self._sock is not None:
            if isinstance(self._sock, WebSocketLines):
                self._sock.close()
                self._sock = None
                return
            # The stream's file objects hold the socket open too: shut it down for the board.
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._sock.close()
            self._sock = None
        if self._proc is not None:
            try:
                self._proc.stdin.close()
            except OSError:
                pass
            try:
                self._proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc.stdout.close()
            self._proc = None

    def _drain(self):
        for line in self._proc.stderr:
            self._stderr.append(line.decode("utf-8", "replace"))

    def _gone(self, what):
        if self._proc is not None:
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            # Its last lines are read by the drainer: the reason it gave is among them once
            # the drainer has read to the end.
            self._drainer.join(timeout=5)
        raise BoardGone(what, "".join(self._stderr))

    # ---- The protocol ----

    def request(self, cmd, **args):
        """Sends one command and returns its result; an error answer raises CommandError."""
        self._id += 1
        try:
            self._lines.send({"id": self._id, "cmd": cmd, "args": args})
        except (BrokenPipeError, OSError):
            self._gone(f"{cmd}: the board is gone")
        while True:
            msg = self._lines.receive()
            if msg is None:
                self._gone(f"{cmd}: the board ended before it answered")
            if "event" in msg:
                self.events_seen.append(msg["event"])
                continue
            if msg.get("id") != self._id:
                raise Ev40Error(f"{cmd}: an answer to another request: {msg}")
            if "error" in msg:
                raise CommandError(cmd, msg["error"]["code"], msg["error"]["message"])
            return msg["result"]

    # ---- Time ----

    def run(self, seconds):
        """Runs the board for ``seconds`` of simulated time."""
        return self.request("run", **{"for": seconds})

    def run_until(self, t):
        """Runs the board until simulated time ``t`` (seconds since reset)."""
        return self.request("run", until=t)

    def run_to_pc(self, pc, timeout=_DEFAULT_TIMEOUT):
        """Runs until the core is about to execute ``pc``; raises Timeout if it does not."""
        r = self.request("run", pc=pc, timeout=timeout)
        if r["stopped"] != "pc":
            raise Timeout(f"the core at pc 0x{pc:08x} within {timeout} s", r)
        return r

    # ---- Inputs ----

    def press(self, key, hold=None, pause=None):
        """A complete press of keypad key ``key`` ("0"-"9", "a"-"f"): down, held (0.1 s), up,
        and the time the firmware needs before it takes the next key (0.15 s)."""
        args = {"key": str(key)}
        if hold is not None:
            args["hold"] = hold
        if pause is not None:
            args["pause"] = pause
        return self.request("press", **args)

    def hold(self, key):
        """Key ``key`` goes down and stays down (the board does not run)."""
        return self.request("hold", key=str(key))

    def release(self, key):
        return self.request("release", key=str(key))

    def keys(self, script):
        """Plays a --keys list ("a@0,3@0.3:0.2", times from now) and runs until it is over."""
        return self.request("keys", keys=script)

    def write_serial(self, text):
        """Sends ``text`` to the board's serial line (UART0), as ISO-8859-1."""
        return self.request("uart.write", text=text)

    def reset(self):
        """Presses the board's reset button."""
        return self.request("reset")

    # ---- Waits ----

    def expect_serial(self, text, timeout=_DEFAULT_TIMEOUT, regex=False):
        """Runs until ``text`` (or a line matching the regular expression) appears on the
        console after the last match; returns the matched text. Raises Timeout with what the
        console showed instead."""
        r = self.request("run", **{"regex" if regex else "serial": text, "timeout": timeout})
        if r["stopped"] not in ("serial", "regex"):
            raise Timeout(("a line matching /%s/" if regex else "%r") % text + f" on the console within {timeout} s", r)
        return r["match"]

    def expect_event(self, dev, timeout=_DEFAULT_TIMEOUT, **fields):
        """Runs until the event log writes an entry of ``dev`` with ``fields``; returns it."""
        r = self.request("run", event=dict(fields, dev=dev), timeout=timeout)
        if r["stopped"] != "event":
            raise Timeout(f"an event of {dev} {fields or ''} within {timeout} s".replace(" {}", ""), r)
        return r["event"]

    # ---- What the board shows ----

    def state(self):
        return self.request("state")

    @property
    def time(self):
        """Simulated seconds since the board started."""
        return self.state()["t"]

    @property
    def digit(self):
        """The seven-segment display: "0"-"9", "A"-"F", or "blank"."""
        return self.state()["digit"]

    @property
    def leds(self):
        """The two LEDs as (left, right) booleans."""
        s = self.state()["leds"]
        return s["left"], s["right"]

    @property
    def pending(self):
        """"A" or "C" while a command waits for its checkout digit, else None."""
        return self.state()["pending"]

    def console(self, since=0):
        """The console's text from the cursor ``since`` (0: everything), UTF-8."""
        return self.request("console", **{"from": since})["text"]

    def events(self, since=0):
        """The event log's entries from index ``since`` on, as dicts."""
        return self.request("events", **{"from": since})["events"]

    def subscribe(self, events=True):
        """Has the board push event-log entries (all, or of the devices listed) into
        ``events_seen`` as they are written."""
        return self.request("subscribe", events=events)

    def lcd_png(self, path=None):
        """The LCD panel as PNG bytes, also written to ``path`` when given."""
        data = base64.b64decode(self.request("lcd", format="png")["png"])
        if path is not None:
            with open(path, "wb") as f:
                f.write(data)
        return data

    def lcd_levels(self):
        """The LCD panel as rows of levels, 0 (white) to 15 (black); all 0 while it is dark."""
        r = self.request("lcd", format="levels")
        w, flat = r["width"], r["levels"]
        return [[int(c, 16) for c in flat[y * w:(y + 1) * w]] for y in range(r["height"])]

    def read_memory(self, address, length):
        return bytes.fromhex(self.request("memory.read", address=address, length=length)["hex"])

    def write_memory(self, address, data):
        return self.request("memory.write", address=address, hex=bytes(data).hex())

    def registers(self):
        return self.request("registers")

    # ---- Snapshots ----

    def save_snapshot(self, name=None, file=None):
        """Keeps the whole board under ``name`` (in the simulator's memory) or in ``file``."""
        return self.request("snapshot.save", **({"name": name} if file is None else {"file": str(file)}))

    def load_snapshot(self, name=None, file=None):
        return self.request("snapshot.load", **({"name": name} if file is None else {"file": str(file)}))
