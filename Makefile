# Entry points: `make run` runs the checkout system on the simulated board, `make test` builds
# everything and runs every test. Both install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
# Debian packages the build and the tests need; each feature adds its own line.
PKGS    := cmake ninja-build g++ make
PKGS    += gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
PKGS    += libgtest-dev libpng-dev zlib1g-dev
PKGS    += libyaml-cpp-dev python3-junitparser
PKGS    += libfreetype-dev fonts-dejavu-core fonts-dejavu-extra espeak-ng sox
PKGS    += tmux
PKGS    += gdb-multiarch openocd
PKGS    += picocom x11-utils gtkwave
PKGS    += libboost-dev nlohmann-json3-dev nodejs chromium
PKGS    += qemu-system-arm
PKGS    += python3 dpkg-dev file lintian man-db bash-completion
PKGS    += python3-pytest python3-venv python3-pip python3-setuptools
PKGS    += zip
APT_GET := DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600
MISSING  = $(shell for p in $(PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done)

.PHONY: all deps build test run bench clean fuzz soak web debug board-openocd board-load install deb wasm bench-wasm

all: build

deps:
	@missing="$(MISSING)"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing: $$missing"; \
	    $(APT_GET) install -y $$missing >/dev/null 2>&1 || \
	    { $(APT_GET) update >/dev/null && $(APT_GET) install -y $$missing; } || exit 1; \
	  else \
	    echo "missing packages; run: sudo apt-get install -y $$missing" >&2; exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	@mkdir -p $(BUILD)/run
	$(BUILD)/bin/ev40sim run $(BUILD)/firmware/cajas.elf --assets $(BUILD)/assets --interactive \
	  --lcd-png $(BUILD)/run/lcd.png --wav $(BUILD)/run/sound.wav --uart-out $(BUILD)/run/console.txt

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)

# Installing: ev40sim, the product it runs by default, its manual pages and bash completion
# under PREFIX (DESTDIR=DIR stages the same tree under DIR/PREFIX). `make deb` builds
# $(BUILD)/ev40sim_VERSION_ARCH.deb, to install with apt or dpkg on other machines.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

deb: build
	cd $(BUILD) && cpack -G DEB

# Fuzzing (not part of `make test`): builds the libFuzzer targets with clang and the sanitizers
# in $(FUZZ_BUILD), then runs each for FUZZ_TIME seconds on its corpus (the seeds in the tree
# plus what earlier runs found, kept in $(FUZZ_BUILD)/corpus). Inputs that fail land in
# $(FUZZ_BUILD)/crashes; copy one to fuzz/regressions/TARGET/ and it is replayed by every
# `make test`. `make fuzz FUZZ_TARGETS=elf FUZZ_TIME=600` runs one target for ten minutes;
# FUZZ_RUNS=1000000 stops each after that many inputs instead (whichever comes first).
# FUZZ_JOBS=3 runs three processes on the target at once (libFuzzer's fork mode; the line it
# prints last counts the inputs of all of them). The regression inputs seed the search too.
FUZZ_BUILD   ?= $(BUILD)-fuzz
FUZZ_TIME    ?= 60
FUZZ_RUNS    ?= -1
FUZZ_JOBS    ?= 1
FUZZ_TARGETS ?= $(patsubst fuzz/targets/%_fuzz.cpp,%,$(wildcard fuzz/targets/*_fuzz.cpp))
fuzz: PKGS += clang libclang-rt-14-dev
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DEV40_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes; \
	  echo "== fuzz $$t for $(FUZZ_TIME) s"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_TIME) -runs=$(FUZZ_RUNS) -timeout=1 -rss_limit_mb=4096 \
	    $$([ $(FUZZ_JOBS) -gt 1 ] && echo -fork=$(FUZZ_JOBS)) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t $$([ -d fuzz/regressions/$$t ] && echo fuzz/regressions/$$t) 2>&1 | \
	    awk '/^#[0-9]+: /{last=$$0; next} /^(stat::|==|SUMMARY)|ERROR|Test unit written/{print} END{if (last) print last}'; \
	done

# The board in a web browser: open the address it prints (WEB=HOST:PORT to choose another).
WEB ?= 127.0.0.1:8040
web: build
	$(BUILD)/bin/ev40sim run $(BUILD)/firmware/cajas.elf --assets $(BUILD)/assets --quiet --web $(WEB)

# The product on the simulated board with GDB attached, stopped at main. The board's console goes
# to $(BUILD)/run/console.txt; quitting GDB ends the board too. Ctrl-C at the terminal is GDB's
# (it stops the board): the simulator runs in a session of its own, away from the terminal's
# signals, and the recipe's shell ignores SIGINT so that it is still there to end the board.
# With job control on (set -m) GDB runs in a process group of its own that the shell makes the
# terminal's, so that Ctrl-C reaches GDB alone: make, given one, would end with status 130 once
# GDB quits, however it quits.
# DEBUG_RUN adds options to the board's run (DEBUG_RUN='--keys 5@6', say).
GDB_PORT  ?= 1234
DEBUG_RUN ?=
debug: SHELL := /bin/bash
debug: build
	@mkdir -p $(BUILD)/run
	@trap '' INT; set -m; \
	setsid $(BUILD)/bin/ev40sim run $(BUILD)/firmware/cajas.elf --assets $(BUILD)/assets \
	  --gdb 127.0.0.1:$(GDB_PORT) --uart-out $(BUILD)/run/console.txt --quiet $(DEBUG_RUN) & sim=$$!; \
	gdb-multiarch -q $(BUILD)/firmware/cajas.elf -ex 'target remote 127.0.0.1:$(GDB_PORT)' \
	  -ex 'break main' -ex 'continue'; \
	kill $$sim 2>/dev/null; wait $$sim 2>/dev/null; true

# The soak runner: the product under random human-like keypad use from SEED for MINUTES of board
# time, under the memory guard, checked after every event. The same SEED and MINUTES replay the
# same run exactly.
SEED    ?= 1
MINUTES ?= 10
soak: build
	$(BUILD)/bin/soak --seed $(SEED) --minutes $(MINUTES)

# Onto a real S3CEV40 through its JTAG port: `make board-openocd` starts OpenOCD for the board
# with the adapter ADAPTER (an interface configuration of OpenOCD's: ftdi/olimex-arm-usb-ocd-h,
# ftdi/olimex-arm-usb-ocd, jlink, parport for a Wiggler-type cable); in another terminal
# `make board-load` loads the product and its assets through OpenOCD's GDB port BOARD_GDB,
# checks them and starts the product (tools/board/board-load.gdb).
ADAPTER      ?= ftdi/olimex-arm-usb-ocd-h
BOARD_GDB    ?= localhost:3333
BOARD_ASSETS ?= $(BUILD)/assets
board-openocd: deps
	openocd -c "set ADAPTER $(ADAPTER)" -f tools/board/s3cev40.cfg
board-load: build
	BOARD_GDB=$(BOARD_GDB) BOARD_ASSETS=$(BOARD_ASSETS) gdb-multiarch -batch -nx \
	  -x tools/board/board-load.gdb $(BUILD)/firmware/cajas.elf

# Host CPU of the live views while the board shows a still picture, 20 s each: the terminal
# view (in tmux), and the browser view (the page in Chromium, and ev40sim serving it); then the
# browser view under load (bench/web_load.cpp, some 1.5 minutes): the board's memory over
# WEB_MINUTES of board time at "as fast as possible" with WEB_TABS tabs, one downloading the sound
# every WEB_DOWNLOAD_EVERY seconds of board time, and the pace one tab sees while another floods;
# and what the history kept for going back costs a --web run (bench/history_cost.mjs).
WEB_MINUTES        ?= 120
WEB_TABS           ?= 8
WEB_DOWNLOAD_EVERY ?= 600
.PHONY: bench-rest
bench-rest: build
	bench/interactive_rest.sh $(BUILD)/bin/ev40sim $(BUILD)/firmware/cajas.elf $(BUILD)/assets 20
	node bench/web_rest.mjs $(BUILD)/bin/ev40sim $(BUILD)/firmware/cajas.elf $(BUILD)/assets $(BUILD)/web-test/node_modules 20
	node --experimental-websocket bench/history_cost.mjs $(BUILD)/bin/ev40sim $(BUILD)/firmware/cajas.elf $(BUILD)/assets 20 10
	$(BUILD)/bin/web_load $(BUILD)/bin/ev40sim $(BUILD)/firmware/cajas.elf $(BUILD)/assets \
	  --minutes $(WEB_MINUTES) --tabs $(WEB_TABS) --download-every $(WEB_DOWNLOAD_EVERY)

# The core against QEMU's ARMv4T core on SEEDS random programs per state from SEED_FROM, DIFF_JOBS
# QEMU runs at once (tests/diff; `build/bin/diff_qemu --help` for the rest).
SEEDS     ?= 10000
SEED_FROM ?= 1
DIFF_JOBS ?= 4
.PHONY: diff-qemu
diff-qemu: build
	$(BUILD)/bin/diff_qemu --seeds $(SEEDS) --from $(SEED_FROM) --jobs $(DIFF_JOBS)

# The board in any browser: the simulator compiled to WebAssembly with Emscripten, on a static
# page with the product bundled, laid out in $(BUILD)/wasm/ (serve it with any static server:
# `python3 -m http.server -d $(BUILD)/wasm`). `make bench-wasm` measures the WebAssembly core
# in Chromium and under Node and the product under Node beside the native build, and the page
# at rest in Chromium. `make test` installs Emscripten too, for
# the tests of the WebAssembly board.
WASM_BUILD ?= $(BUILD)/wasm-build
wasm bench-wasm test: PKGS += emscripten
wasm: build
	NODE_PATH=/usr/share/nodejs emcmake cmake -S sim/wasm -B $(WASM_BUILD) -G Ninja \
	  -DEV40_NATIVE_BUILD=$(abspath $(BUILD)) -DEV40_SITE=$(abspath $(BUILD))/wasm >/dev/null
	NODE_PATH=/usr/share/nodejs cmake --build $(WASM_BUILD) -j $(JOBS)
bench-wasm: wasm
	NODE_PATH=/usr/share/nodejs cmake --build $(WASM_BUILD) -j $(JOBS) --target cpu_bench cpu_bench_web
	@bench/wasm.sh $(BUILD)/bin/ev40sim $(BUILD)/bin/cpu_bench $(WASM_BUILD)/cpu_bench.js $(WASM_BUILD)/cpu_bench_web.js \
	  $(BUILD)/web-test/node_modules $(BUILD)/bench \
	  $(BUILD)/firmware/cajas.elf $(BUILD)/assets $(BUILD)/wasm; status=$$?; \
	node bench/wasm_rest.mjs $(BUILD)/wasm $(BUILD)/web-test/node_modules 20 && exit $$status
