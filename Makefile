# Korvalis: build, test and demo on a Debian machine.
#   make demo   installs what is missing, builds, indexes the demo export
#   make test   installs what is missing, builds, runs every test

BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@bench/index.sh
	@bench/dependencies.sh
	@bench/metadata.sh
	@bench/rebuild.sh

clean:
	rm -rf $(BUILD)
