"""Example tests of the checkout-queue manager, written against the `board` fixture.

Run from the source tree after a build:

    PYTHONPATH=python pytest -p ev40.pytest_plugin --ev40-firmware build/firmware/cajas.elf \
        --ev40-assets build/assets python/examples
"""

import random

import pytest

# The welcome picture stays five seconds before the keypad is taken.
START_UP = 6


@pytest.fixture
def ready(board):
    board.run(START_UP)
    return board


def test_opening_a_checkout_is_logged(ready):
    ready.press("a")
    ready.press("3")
    assert ready.expect_serial("Abre la caja número 4", timeout=2)


def test_a_command_waits_for_its_digit(ready):
    ready.press("a")
    assert ready.pending == "A"
    ready.press("c")  # a second command key does not replace the first
    assert ready.pending == "A"
    ready.press("5")
    assert ready.pending is None
    ready.expect_serial("Abre la caja número 6", timeout=2)


def test_waiting_customers_get_the_free_checkout(ready):
    before = ready.lcd_png()
    for key in "a33":  # open checkout 4, report it free
        ready.press(key)
    ready.expect_serial("Está libre la caja número 4", timeout=2)
    ready.press("e")  # customers are waiting
    ready.expect_event("segs", digit="4", timeout=2)
    assert ready.digit == "4"
    assert ready.leds == (True, True)
    assert ready.lcd_png() != before


def test_random_opens_and_closes_follow_a_model(ready):
    # Random commands against a model of which checkouts are open: every line the board logs
    # is the one the model predicts, whatever order the commands come in.
    rnd = random.Random(25)
    open_now = set()
    for _ in range(30):
        command, digit = rnd.choice("ac"), rnd.choice("0123456789")
        ready.press(command)
        ready.press(digit)
        n = int(digit) + 1
        if command == "a":
            expected = f" la caja número {n} ya está abierta" if n in open_now else f"Abre la caja número {n}\n"
            open_now.add(n)
        else:
            expected = f"Cierra la caja número {n}\n" if n in open_now else f" la caja número {n} ya está cerrada"
            open_now.discard(n)
        ready.expect_serial(expected, timeout=1)
