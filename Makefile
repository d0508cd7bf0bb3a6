# Front door: `make demo` to see it work, `make test` to check it.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# A small release served on 127.0.0.1 and the launcher installing it, with
# HOME in build/demo/home. Run it twice to see an up-to-date start.
demo: build
	@BUILD_DIR=$(abspath $(BUILD_DIR)) tools/demo/run.sh

# Runs the launcher as a user would, but with HOME in a throwaway folder under
# build/, so nothing lands in your real home.
run: build
	@mkdir -p $(BUILD_DIR)/run-home
	HOME=$(CURDIR)/$(BUILD_DIR)/run-home $(BUILD_DIR)/vellora-vdk-client

# Speed and memory figures of the hot paths against the standard tools.
bench: build
	@BUILD_DIR=$(BUILD_DIR) bench/run

clean:
	rm -rf $(BUILD_DIR)
