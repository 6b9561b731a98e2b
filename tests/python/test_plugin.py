"""The pytest plugin as its users run it: a pytest of their own tests in a folder of theirs, with
the firmware named on the command line or in their ini file, and where a failed test's files go."""

import os

import pytest

pytest_plugins = ["pytester"]

_TESTS = '''
def test_opens(board):
    board.run(6); board.press("a"); board.press("3")
    board.expect_serial(" Abre la caja número 4\\n", timeout=1)

def test_keys_the_wrong_way_round(board):
    board.run(6); board.press("3"); board.press("a")
    board.expect_serial(" Abre la caja número 4\\n", timeout=1)
'''


@pytest.mark.parametrize("ini, where", [
    # Firmware and assets by absolute paths, outside the tests' folder: pytest's rootdir would
    # come from those paths, the folder is where pytest was started.
    (None, "ev40-artefacts"),
    # The ini file's paths, and its folder for the files, are taken beside it.
    ("[pytest]\nev40_firmware = fw/cajas.elf\nev40_assets = fw/assets\nev40_artefacts = kept\n", "kept"),
    ("[pytest]\nev40_firmware = fw/cajas.elf\nev40_assets = fw/assets\n", "ev40-artefacts"),
])
def test_a_failed_test_keeps_the_board_s_files_beside_the_tests(built, pytester, ini, where):
    sim, firmware, assets = built
    pytester.makepyfile(test_checkouts=_TESTS)
    args = ["-p", "ev40.pytest_plugin", "-p", "no:cacheprovider"]
    if ini:
        (pytester.path / "fw").mkdir()
        os.symlink(firmware, pytester.path / "fw" / "cajas.elf")
        os.symlink(assets, pytester.path / "fw" / "assets")
        pytester.makefile(".ini", pytest=ini)
    else:
        args += ["--ev40-firmware", firmware, "--ev40-assets", assets]
    result = pytester.runpytest_subprocess(*args)
    result.assert_outcomes(passed=1, failed=1)
    kept = pytester.path / where
    assert sorted(p.name for p in kept.iterdir()) == ["test_checkouts.py_test_keys_the_wrong_way_round"]
    failed = kept / "test_checkouts.py_test_keys_the_wrong_way_round"
    assert sorted(p.name for p in failed.iterdir()) == ["console.txt", "events.jsonl", "lcd.png"]
    assert " la caja número 4 está cerrada \n" in (failed / "console.txt").read_text(encoding="utf-8")
    result.stdout.fnmatch_lines([f"kept: {failed}/ (console.txt, lcd.png, events.jsonl)"])
