#!/usr/bin/env python3
"""The product driven through the control protocol: N key presses, each followed by a check of
the line the firmware logs for it, on one board. Prints the host time it took against the
board time it covered; exits 1 when a check fails.

    bench/control_presses.py EV40SIM FIRMWARE ASSETS [PRESSES]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import ev40  # noqa: E402


def main():
    sim, firmware, assets = sys.argv[1:4]
    presses = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    start = time.monotonic()
    with ev40.Board(firmware, assets, ev40sim=sim) as b:
        b.run(6)
        t0 = b.time
        for i in range(presses):
            # A digit alone reports that checkout free; every checkout is closed, so each press
            # gets its own line saying so.
            digit = i % 10
            b.press(str(digit))
            b.expect_serial(f" la caja número {digit + 1} está cerrada", timeout=1)
        board = b.time - t0
    host = time.monotonic() - start
    print(f"control: {presses} key presses, each checked on the console: {host:.2f} s of host time "
          f"for {board:.1f} s of board time ({board / host:.0f}x)")


if __name__ == "__main__":
    try:
        main()
    except ev40.Ev40Error as e:
        print(f"control_presses: {e}", file=sys.stderr)
        sys.exit(1)
