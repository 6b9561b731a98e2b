#!/bin/bash
# The client installed as its users install it: `pip install ./python` into a fresh virtual
# environment (Debian's pytest seen through it), then the examples run with the plugin loaded
# from its entry point alone, without -p.
#   pip_install.sh SOURCE_DIR WORK_DIR   (EV40SIM, EV40_FIRMWARE, EV40_ASSETS in the environment)
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# A copy: the build leaves its files beside the sources, which stay as they are.
cp -r "$src/python" "$work/python"
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$work/python"
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  --ev40-firmware "$EV40_FIRMWARE" --ev40-assets "$EV40_ASSETS" "$src/python/examples"
# Named as well, as the README's command line does, it is the same plugin, loaded once.
env -u PYTHONPATH "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -p ev40.pytest_plugin \
  --ev40-firmware "$EV40_FIRMWARE" --ev40-assets "$EV40_ASSETS" "$src/python/examples" -k opening
# Without a build tree beside it, the plugin says how to name the simulator, in pytest's terms.
out=$(env -u PYTHONPATH -u EV40SIM PATH=/usr/bin:/bin "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  --ev40-firmware "$EV40_FIRMWARE" "$src/python/examples" -k opening 2>&1) && { echo "passed without a simulator"; exit 1; }
grep -q "ev40: ev40sim not found: give --ev40-sim, the ini key ev40sim or EV40SIM, or put it on PATH" <<<"$out" ||
  { echo "no hint to name the simulator:"; echo "$out"; exit 1; }
# The package came from the environment, not from the source tree.
env -u PYTHONPATH "$work/venv/bin/python" -c 'import ev40, sys; sys.exit(not ev40.__file__.startswith(sys.argv[1]))' "$work/venv"
