"""Drive the simulated S3CEV40 board from Python.

    import ev40
    with ev40.Board("cajas.elf", "assets") as b:
        b.run(6)
        b.press("a"); b.press("3")
        b.expect_serial("Abre la caja", timeout=2)
        b.lcd_png("lcd.png")

The client speaks the board's control protocol (docs/control.md) to an ``ev40sim run --control``
it starts itself, or to one already running on a Unix socket or a ``--web`` board's WebSocket
(``Board.attach``). Times are simulated seconds; console texts are compared as ev40sim prints them (UTF-8).
"""

from .client import (Board, BoardGone, CommandError, Ev40Error, PROTOCOL_VERSION, Timeout,
                     find_ev40sim)

__all__ = ["Board", "BoardGone", "CommandError", "Ev40Error", "PROTOCOL_VERSION", "Timeout",
           "find_ev40sim"]
