# Entry points: `make run` runs the checkout system on the simulated board, `make test` builds
# everything and runs every test. Both install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
# Debian packages the build and the tests need; each feature adds its own line.
PKGS    := cmake ninja-build g++ make
PKGS    += gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
PKGS    += libgtest-dev libpng-dev zlib1g-dev
PKGS    += libfreetype-dev fonts-dejavu-core fonts-dejavu-extra espeak-ng sox
PKGS    += tmux
PKGS    += gdb-multiarch openocd
APT_GET := DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600
MISSING  = $(shell for p in $(PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done)

.PHONY: all deps build test run bench clean debug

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
	  --lcd-png $(BUILD)/run/lcd.png --wav $(BUILD)/run/sound.wav

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)

# The product on the simulated board with GDB attached, stopped at main. The board's console goes
# to $(BUILD)/run/console.txt; quitting GDB ends the board too.
GDB_PORT ?= 1234
debug: build
	@mkdir -p $(BUILD)/run
	@$(BUILD)/bin/ev40sim run $(BUILD)/firmware/cajas.elf --assets $(BUILD)/assets \
	  --gdb 127.0.0.1:$(GDB_PORT) --uart-out $(BUILD)/run/console.txt --quiet & sim=$$!; \
	gdb-multiarch -q $(BUILD)/firmware/cajas.elf -ex 'target remote 127.0.0.1:$(GDB_PORT)' \
	  -ex 'break main' -ex 'continue'; \
	kill $$sim 2>/dev/null; wait $$sim 2>/dev/null; true
