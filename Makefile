# Velkoran: `make run` builds and starts the program, `make test` builds and runs the tests; `make demo` opens
# the launcher with a demo game of each engine family.
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
else
BUILD_DIR ?= build
endif
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=
JOBS ?= $(shell nproc)

DEBUG_INFO ?= 1
HARDENING ?= 1

# Every build folder is configured by scripts/configure, after `deps` has installed what it needs: hardened
# as Debian's own packages are (dpkg-buildflags' hardening=+all, asked then, never when this file is read),
# the build type choosing the optimisation and the debug information. debian/rules configures through it
# too. Off with HARDENING=0; a sanitizer build goes without.
CONFIGURE := BUILD_TYPE=$(BUILD_TYPE) SANITIZE=$(SANITIZE) DEBUG_INFO=$(DEBUG_INFO) HARDENING=$(HARDENING) \
	./scripts/configure $(BUILD_DIR)
# What `deps` installs besides the build's own packages: `make deb` adds the packaging tools.
DEPS_SETS ?=

.PHONY: all deps configure build run demo test bench fuzz install deb clean

all: build

deps:
	@./scripts/install-deps $(strip $(DEPS_SETS))

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program and its tools only: the tests and benchmarks are for `make test` and `make bench`.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velkoran velkoran_tools
	./$(BUILD_DIR)/velkoran $(ARGS)

# Both families' demo games in build/demo/, a library holding them, and the launcher over that library. The
# settings stay in build/demo/config, never the player's own; `--game-dir=` keeps a VELKORAN_GAME_DIR or a
# velkoran.local from starting a game directly.
DEMO_DIR := $(abspath $(BUILD_DIR))/demo
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velkoran vrlenk-demo tamrel-demo add-games
	@./$(BUILD_DIR)/tools/vrlenk-demo $(DEMO_DIR)/vrlenk
	@./$(BUILD_DIR)/tools/tamrel-demo "$(DEMO_DIR)/Демо Tamrel: комната деда"
	@XDG_CONFIG_HOME=$(DEMO_DIR)/config ./$(BUILD_DIR)/tools/add-games \
	  --title "Демо Vorlenk: колокол" --cover $(DEMO_DIR)/vrlenk/cover.png $(DEMO_DIR)/vrlenk \
	  --cover "$(DEMO_DIR)/Демо Tamrel: комната деда/cover.png" "$(DEMO_DIR)/Демо Tamrel: комната деда"
	XDG_CONFIG_HOME=$(DEMO_DIR)/config ./$(BUILD_DIR)/velkoran --game-dir= $(ARGS)

# A test folder's cases run in one process, where a skipped case shows only in the output: the run ends
# with the list of the skipped cases.
test: build
	@cd $(BUILD_DIR) && status=0 && { ctest --output-on-failure -j $(JOBS) --timeout 300 || status=$$?; } && \
	  { sed -n 's/^\[  SKIPPED \] \([^ ]*\.[^ ]*\).*/skipped: \1/p' Testing/Temporary/LastTest.log | sort -u; } && \
	  exit $$status

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velkoran_benchmarks
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

fuzz:
	@./scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKORAN_FUZZ=ON \
	  -DVELKORAN_DEBUG_INFO=$(DEBUG_INFO) >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target velkoran_fuzzers
	@set -e; for f in $(BUILD_DIR)-fuzz/fuzz/*_fuzz; do n=$$(basename $$f); mkdir -p $(BUILD_DIR)-fuzz/found/$$n; \
	  dict=; if [ -f fuzz/$$n.dict ]; then dict=-dict=fuzz/$$n.dict; fi; \
	  echo "== $$n"; $$f -max_total_time=$${FUZZ_SECONDS:-60} -artifact_prefix=$(BUILD_DIR)-fuzz/found/$$n/ $$dict \
	  $(BUILD_DIR)-fuzz/found/$$n fuzz/corpus/$$n; done

# `make install` puts the program, its private files, the demo game writers, the desktop entry, icons,
# metadata and manual pages beneath PREFIX (DESTDIR in front, for a staged install): the layout the
# package has, for a prefix of its own, stripped of debug information. It builds what it installs from the
# build folder, tests left out.
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velkoran_installed
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# `make deb`: the binary package for the Debian release this runs on, made by debian/rules from the build
# folder as it is (its tests, when `make test` ran, stay run; nothing is built twice), in $(BUILD_DIR)/deb/,
# then checked by lintian. The packaging tools are installed with the rest, in one go.
deb: DEPS_SETS += deb
deb: configure
	@dpkg-checkbuilddeps
	@rm -rf $(BUILD_DIR)/deb
	@debian/rules MAKEFILE_BUILD_DIR=$(BUILD_DIR) build
	@fakeroot debian/rules MAKEFILE_BUILD_DIR=$(BUILD_DIR) binary
	@debian/rules MAKEFILE_BUILD_DIR=$(BUILD_DIR) clean
	@lintian --fail-on error,warning $(BUILD_DIR)/deb/*.deb
	@ls $(BUILD_DIR)/deb/*.deb

# The second family's demo game maker: `$(VRLENK_DEMO) OUT_DIR` writes a small playable game.
VRLENK_DEMO := $(BUILD_DIR)/tools/vrlenk-demo
.PHONY: vrlenk-demo
vrlenk-demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vrlenk-demo

clean:
	rm -rf $(BUILD_DIR)
