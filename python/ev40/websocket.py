"""A WebSocket client with the standard library, just enough for the control protocol on a
``--web`` board's ``/control`` socket: text messages each way, pings answered, a close ends it."""

import base64
import json
import os
import socket
import struct
from urllib.parse import urlsplit


class HandshakeError(OSError):
    """The server did not open a WebSocket: its status line and body."""


def _exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class WebSocketLines:
    """JSON messages over a WebSocket, with the interface of the client's line streams."""

    def __init__(self, url, origin=None, timeout=30):
        parts = urlsplit(url)
        if parts.scheme != "ws" or not parts.hostname:
            raise ValueError(f"expected ws://HOST:PORT/PATH, got {url!r}")
        host = parts.hostname
        port = parts.port or 80
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(None)
        key = base64.b64encode(os.urandom(16)).decode()
        netloc = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
        request = (f"GET {parts.path or '/'} HTTP/1.1\r\nHost: {netloc}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
        if origin:
            request += f"Origin: {origin}\r\n"
        self.sock.sendall((request + "\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        status, _, rest = head.partition(b"\r\n\r\n")
        if not status.startswith(b"HTTP/1.1 101"):
            self.sock.close()
            raise HandshakeError(status.split(b"\r\n")[0].decode("latin-1") + ": " + rest.decode("utf-8", "replace").strip())
        self._pending = rest

    def _read(self, n):
        if self._pending:
            take, self._pending = self._pending[:n], self._pending[n:]
            if len(take) == n:
                return take
            more = _exactly(self.sock, n - len(take))
            return None if more is None else take + more
        return _exactly(self.sock, n)

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, obj):
        self._frame(0x1, json.dumps(obj).encode())

    def receive(self):
        """The next text message as JSON; None once the server closed the socket."""
        message = b""
        while True:
            head = self._read(2)
            if head is None:
                return None
            opcode, n = head[0] & 0x0F, head[1] & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(n) if n else b""
            if payload is None or opcode == 0x8:
                return None
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x1, 0x0, 0x2):
                message += payload
                if head[0] & 0x80:
                    return json.loads(message)

    def close(self):
        """The closing handshake: our close, then the server's (a little while at most)."""
        try:
            self._frame(0x8, b"\x03\xe8")
            self.sock.settimeout(2)
            while self.receive() is not None:
                pass
        except (OSError, ValueError):
            pass
        self.sock.close()
