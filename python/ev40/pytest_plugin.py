"""pytest plugin: a ``board`` fixture, a fresh simulated board for each test.

    pytest -p ev40.pytest_plugin --ev40-firmware cajas.elf --ev40-assets assets tests/

(or the ini keys ``ev40_firmware``, ``ev40_assets``, ``ev40sim``, ``ev40_artefacts``; or the
environment's EV40_FIRMWARE, EV40_ASSETS, EV40SIM). Installed with pip, the plugin loads by
itself. For a failed test the board's console (console.txt), the LCD (lcd.png) and the event
log (events.jsonl) are kept in ARTEFACTS/TEST-NAME/ (unless given, ev40-artefacts/ beside the
ini file, else where pytest was started).
"""

import json
import os
import re

import pytest

from .client import Board, Ev40Error, find_ev40sim

_OPTIONS = [
    ("firmware", "the firmware image the board runs (ELF)", "EV40_FIRMWARE"),
    ("assets", "the folder of the firmware's assets", "EV40_ASSETS"),
    ("sim", "the ev40sim to start", "EV40SIM"),
    ("artefacts", "where a failed test's console, LCD and events are kept", None),
]


def pytest_addoption(parser):
    group = parser.getgroup("ev40", "the simulated S3CEV40 board")
    for name, help_text, _ in _OPTIONS:
        group.addoption(f"--ev40-{name}", dest=f"ev40_{name}", default=None, help=help_text)
        parser.addini("ev40sim" if name == "sim" else f"ev40_{name}", help_text)


def _setting(config, name, env):
    value = config.getoption(f"ev40_{name}")
    if value is None:
        ini = config.getini("ev40sim" if name == "sim" else f"ev40_{name}")
        if ini:
            # Paths in the ini file are relative to it.
            value = os.path.join(str(config.inipath.parent), ini) if not os.path.isabs(ini) else ini
    if value is None and env:
        value = os.environ.get(env)
    return value


def _artefacts_dir(config, node):
    """ARTEFACTS/TEST-NAME for a test, the name its test id from the folder the files go under."""
    # Beside the ini file, or where pytest was started. Not pytest's rootdir: without an ini file
    # pytest takes it from the paths on the command line, option values such as
    # `--ev40-firmware /usr/share/ev40sim/cajas.elf` among them, and would put the folder at `/`.
    home = str(config.inipath.parent if config.inipath else config.invocation_params.dir)
    base = _setting(config, "artefacts", None) or os.path.join(home, "ev40-artefacts")
    test_id = os.path.relpath(str(node.path), home) + node.nodeid[node.nodeid.index("::"):]
    return os.path.join(base, re.sub(r"[^A-Za-z0-9_.-]+", "_", test_id))


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "ev40_rep_" + rep.when, rep)


def _keep(b, where):
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "console.txt"), "w", encoding="utf-8") as f:
        f.write(b.console())
    with open(os.path.join(where, "events.jsonl"), "w", encoding="utf-8") as f:
        for e in b.events():
            f.write(json.dumps(e) + "\n")
    b.lcd_png(os.path.join(where, "lcd.png"))


@pytest.fixture
def board(request):
    """A fresh board running the configured firmware, from its reset on."""
    config = request.config
    firmware = _setting(config, "firmware", "EV40_FIRMWARE")
    if not firmware:
        pytest.fail("ev40: no firmware: give --ev40-firmware, the ini key ev40_firmware or EV40_FIRMWARE",
                    pytrace=False)
    try:
        sim = find_ev40sim(_setting(config, "sim", "EV40SIM"))
    except Ev40Error:
        # Installed with pip, the package is no longer beside a build tree to find it in.
        pytest.fail("ev40: ev40sim not found: give --ev40-sim, the ini key ev40sim or EV40SIM, or put it on PATH",
                    pytrace=False)
    b = Board(firmware, _setting(config, "assets", "EV40_ASSETS"), ev40sim=sim)
    try:
        yield b
    finally:
        failed = any(getattr(request.node, "ev40_rep_" + w, None) is not None and
                     getattr(request.node, "ev40_rep_" + w).failed for w in ("setup", "call"))
        if failed:
            where = _artefacts_dir(config, request.node)
            try:
                _keep(b, where)
                request.node.add_report_section("teardown", "ev40", f"kept: {where}/ (console.txt, lcd.png, events.jsonl)")
            except (Ev40Error, OSError) as e:
                request.node.add_report_section("teardown", "ev40", f"nothing kept: {e}")
        b.close()
