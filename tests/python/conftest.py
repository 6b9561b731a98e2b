"""The built simulator and product, as CTest passes them (EV40SIM, EV40_FIRMWARE, EV40_ASSETS)."""

import os

import pytest


@pytest.fixture(scope="session")
def built():
    missing = [v for v in ("EV40SIM", "EV40_FIRMWARE", "EV40_ASSETS") if not os.environ.get(v)]
    if missing:
        pytest.fail("set " + ", ".join(missing) + " (ctest does)", pytrace=False)
    return os.environ["EV40SIM"], os.environ["EV40_FIRMWARE"], os.environ["EV40_ASSETS"]
