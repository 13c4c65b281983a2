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

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELKORAN_SANITIZE=$(SANITIZE) \
	-DVELKORAN_DEBUG_INFO=$(DEBUG_INFO)

# The build is hardened as Debian's own packages are (debian/rules asks dpkg-buildflags for the same
# hardening=+all): fortified string functions, a strong stack protector, read-only relocations bound at
# start and, with Debian 13's compiler, stack clash and control flow protection. The tests run on those
# binaries, and `make deb` packages them. The build type chooses the optimisation and the debug
# information (-O2 and -g are taken out of Debian's flags), and paths stay as they are. Off with
# HARDENING=0; a sanitizer build goes without (the sanitizers replace the fortified functions), and so
# does a machine without dpkg-buildflags.
HARDENING ?= 1
ifeq ($(HARDENING)$(SANITIZE),10)
HARDENING_ENV := DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
	DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
buildflag = $(strip $(shell $(HARDENING_ENV) dpkg-buildflags --get $(1) 2>/dev/null))
CMAKE_FLAGS += "-DCMAKE_C_FLAGS=$(call buildflag,CPPFLAGS) $(call buildflag,CFLAGS)" \
	"-DCMAKE_CXX_FLAGS=$(call buildflag,CPPFLAGS) $(call buildflag,CXXFLAGS)" \
	"-DCMAKE_EXE_LINKER_FLAGS=$(call buildflag,LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(call buildflag,LDFLAGS)" \
	"-DCMAKE_MODULE_LINKER_FLAGS=$(call buildflag,LDFLAGS)"
endif

.PHONY: all deps configure build run demo test bench fuzz install deb clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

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

# `make deb`: the binary package for the Debian release this runs on, made from the build folder as it is
# (debian/rules), in $(BUILD_DIR)/deb/, then checked by lintian.
deb: configure
	@./scripts/install-deps deb
	@dpkg-checkbuilddeps
	@rm -rf $(BUILD_DIR)/deb
	@debian/rules BUILD_DIR=$(BUILD_DIR) build
	@fakeroot debian/rules BUILD_DIR=$(BUILD_DIR) binary
	@fakeroot debian/rules BUILD_DIR=$(BUILD_DIR) clean
	@lintian --fail-on error,warning $(BUILD_DIR)/deb/*.deb
	@ls $(BUILD_DIR)/deb/*.deb

# The second family's demo game maker: `$(VRLENK_DEMO) OUT_DIR` writes a small playable game.
VRLENK_DEMO := $(BUILD_DIR)/tools/vrlenk-demo
.PHONY: vrlenk-demo
vrlenk-demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vrlenk-demo

clean:
	rm -rf $(BUILD_DIR)
