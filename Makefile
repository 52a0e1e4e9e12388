# Korvalis: build, test and demo on a Debian machine.
#   make demo   installs what is missing, builds, indexes the demo export
#   make test   installs what is missing, builds, runs every test

BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-sanitize demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer in a
# Debug build, so that the assertions run too, and the studio's end-to-end
# tests under ThreadSanitizer.
STUDIO_E2E = ^(Studio|Ask|AskStream|Agent|ExtensionStream|ExtensionStudio|Faults)\.
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DKORVALIS_SANITIZE=address -DKORVALIS_BENCH=OFF > /dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS) -- --no-print-directory
	@cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIS_SANITIZE=thread -DKORVALIS_BENCH=OFF > /dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS) -- --no-print-directory
	@cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$(JOBS) -R '$(STUDIO_E2E)'

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@bench/index.sh
	@bench/dependencies.sh
	@bench/metadata.sh
	@bench/rebuild.sh

clean:
	rm -rf $(BUILD)
