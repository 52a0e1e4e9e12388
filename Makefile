# Korvalis: build, test and demo on a Debian machine.
#   make demo   installs what is missing, builds, indexes the demo export
#   make test   installs what is missing, builds, runs every test
#   make windows, make windows-kit, make test-windows: the Windows build, below

BUILD ?= build
JOBS ?= $(shell nproc)

# The generator of a build folder: the one it was configured with (its
# CMakeCache.txt), else Ninja when it is installed, else Makefiles.
generator = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(1)/CMakeCache.txt 2>/dev/null | grep . || \
  { command -v ninja > /dev/null && echo Ninja || echo 'Unix Makefiles'; })
configure = cmake -S . -B $(1) -G '$(call generator,$(1))'
# Make under `cmake --build` (the Makefiles generator) prints no
# "Entering directory" lines; Ninja does not read it.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test test-sanitize demo bench clean windows windows-kit test-windows

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer in a
# Debug build, so that the assertions run too, and the studio's end-to-end
# tests under ThreadSanitizer.
STUDIO_E2E = ^(Studio|Ask|AskStream|Agent|ExtensionStream|ExtensionStudio|Faults)\.
test-sanitize: deps
	@$(call configure,$(BUILD)-asan) -DCMAKE_BUILD_TYPE=Debug -DKORVALIS_SANITIZE=address -DKORVALIS_BENCH=OFF > /dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)
	@$(call configure,$(BUILD)-tsan) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIS_SANITIZE=thread -DKORVALIS_BENCH=OFF > /dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS)
	@cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$(JOBS) -R '$(STUDIO_E2E)'

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@bench/index.sh
	@bench/dependencies.sh
	@bench/metadata.sh
	@bench/rebuild.sh

# Windows: korvalis.exe cross-compiled with Debian's mingw-w64 into one
# self-contained executable, its libraries built once from Debian's source
# packages into ~/.cache/korvalis-windows (scripts/windows-deps.sh), tested
# under Wine. Not part of `make test`.
#   make windows        $(WINDOWS_BUILD)/korvalis.exe
#   make windows-kit    dist/korvalis-windows-x64.zip, the installation kit
#   make test-windows   the unit tests under Wine, then korvalis.exe end to end
#                       (the Linux build is made too: its databases are the
#                       reference the Windows ones must equal)
WINDOWS_BUILD ?= build-windows
# Parallel jobs of the Windows build and its tests (the cross-compiled
# libraries' builds too): the cores of the machine unless given.
WINDOWS_JOBS ?= $(JOBS)

# Libraries built anew (another version or options) are in other folders:
# the configuration found in the old ones is dropped first.
windows:
	@deps=$$(JOBS=$(WINDOWS_JOBS) scripts/windows-deps.sh) && \
	  if [ -f $(WINDOWS_BUILD)/CMakeCache.txt ] && \
	     ! grep -qxF "KORVALIS_WINDOWS_DEPS:UNINITIALIZED=$$deps" $(WINDOWS_BUILD)/CMakeCache.txt; then \
	    rm $(WINDOWS_BUILD)/CMakeCache.txt; fi && \
	  $(call configure,$(WINDOWS_BUILD)) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DKORVALIS_WINDOWS_DEPS="$$deps" -DKORVALIS_BENCH=OFF -DKORVALIS_LINUX_BUILD=$(abspath $(BUILD)) > /dev/null
	@cmake --build $(WINDOWS_BUILD) -j$(WINDOWS_JOBS) --target korvalis

windows-kit: windows
	@scripts/windows-kit.sh $(WINDOWS_BUILD)/korvalis.exe dist/korvalis-windows-x64.zip

test-windows: windows build
	@cmake --build $(WINDOWS_BUILD) -j$(WINDOWS_JOBS)
	@cd $(WINDOWS_BUILD) && ctest --output-on-failure -j$(WINDOWS_JOBS)

clean:
	rm -rf $(BUILD)
