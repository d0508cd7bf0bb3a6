# Front door: `make demo` to see it work, `make test` to check it.
# BUILD_TYPE=RelWithDebInfo keeps debug information (a launcher ten times larger).
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test sanitize run demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its
# own build folder (too slow for CI). LeakSanitizer is off unless
# SANITIZE_LEAKS=1: it needs ptrace, which many containers deny, and the GL
# driver the window loads and unloads leaves blocks it can neither name nor
# suppress narrowly.
SANITIZE_DIR ?= build-sanitize
SANITIZE_LEAKS ?= 0
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVDK_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=$(SANITIZE_LEAKS):detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	  UBSAN_OPTIONS=suppressions=$(CURDIR)/tests/ubsan.supp:halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800

# A small release served on 127.0.0.1 and the launcher installing it, with
# HOME in build/demo/home. Run it twice to see an up-to-date start. Builds only
# the two programs it runs, not the tests.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vellora-vdk-client vdk-release
	@BUILD_DIR=$(abspath $(BUILD_DIR)) tools/demo/run.sh

# Runs the launcher as a user would, but with HOME in a throwaway folder under
# build/, so nothing lands in your real home. It asks the update server built
# in (VDK_DEFAULT_UPDATE_HOST, which the build folder's cache holds) unless
# VDK_UPDATE_URL names another, such as a release folder served here:
#   make run VDK_UPDATE_URL=http://127.0.0.1:8000
RUN_HOST = $(shell sed -n 's/^VDK_DEFAULT_UPDATE_HOST:[A-Z]*=//p' $(BUILD_DIR)/CMakeCache.txt)
run: build
	@mkdir -p $(BUILD_DIR)/run-home
	@if [ -n "$$VDK_UPDATE_URL" ]; then echo "make run: update server $$VDK_UPDATE_URL (VDK_UPDATE_URL)"; \
	else echo "make run: update server $(RUN_HOST)/software/updates/vellora/vdk-client-electron (built in);" \
	  "for a release served here: make run VDK_UPDATE_URL=http://127.0.0.1:8000"; fi
	HOME=$(CURDIR)/$(BUILD_DIR)/run-home $(BUILD_DIR)/vellora-vdk-client

# Speed and memory figures of the hot paths against the standard tools.
bench: build
	@scripts/install-deps bench
	@BUILD_DIR=$(BUILD_DIR) bench/run

clean:
	rm -rf $(BUILD_DIR)

# Fuzzes, one after the other, with clang's libFuzzer and sanitizers in
# their own build folder: the ZIP reader for FUZZ_SECONDS, the Deflate64
# inflater for DEFLATE64_FUZZ_SECONDS, the Deflate and gzip inflaters
# (ISA-L, held to zlib) for INFLATE_FUZZ_SECONDS, the manifests with their signature
# files and signed fields for MANIFEST_FUZZ_SECONDS, state.json with its
# round trip for STATE_FUZZ_SECONDS, the ZIP index and delta.json with
# tree.list (each read, written and read back the same) for
# DOCUMENT_FUZZ_SECONDS each, and the tar.gz install and the delta apply
# (over a release with links leading out: no write outside, nothing left and
# the release untouched on failure) for INSTALL_FUZZ_SECONDS each. Corpora
# grow in $(FUZZ_DIR)/corpus*, from the seeds in fuzz/seeds-*; crashing
# inputs land in $(FUZZ_DIR)/artifacts.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
DEFLATE64_FUZZ_SECONDS ?= 30
INFLATE_FUZZ_SECONDS ?= 30
MANIFEST_FUZZ_SECONDS ?= 60
STATE_FUZZ_SECONDS ?= 60
DOCUMENT_FUZZ_SECONDS ?= 30
INSTALL_FUZZ_SECONDS ?= 60
SHARED_DIR ?= $(CURDIR)/../shared
FUZZ_RUN = -max_len=65536 -print_final_stats=1
fuzz: deps
	@scripts/install-deps fuzz
	@cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@mkdir -p $(FUZZ_DIR)/seeds $(FUZZ_DIR)/artifacts
	@for name in corpus corpus-deflate64 corpus-inflate corpus-manifest corpus-state corpus-zip-index corpus-delta-json \
	  corpus-tar corpus-delta; do mkdir -p $(FUZZ_DIR)/$$name; done
	@if [ -d $(SHARED_DIR)/corpus/archives ]; then \
	  cp $(SHARED_DIR)/corpus/archives/*.zip* $(SHARED_DIR)/corpus/archives/*_sfx $(FUZZ_DIR)/seeds/; \
	else echo "fuzz: no corpus in $(SHARED_DIR)/corpus/archives: the ZIP reader starts from its regressions alone"; fi
	@find tests/zip/regressions -type f -name '*.zip' -exec cp {} $(FUZZ_DIR)/seeds/ \;
	$(FUZZ_DIR)/zip_reader_fuzzer -max_total_time=$(FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds
	$(FUZZ_DIR)/deflate64_fuzzer -max_total_time=$(DEFLATE64_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/deflate64- $(FUZZ_DIR)/corpus-deflate64 fuzz/seeds-deflate64
	$(FUZZ_DIR)/inflate_fuzzer -max_total_time=$(INFLATE_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/inflate- $(FUZZ_DIR)/corpus-inflate fuzz/seeds-inflate
	$(FUZZ_DIR)/manifest_fuzzer -max_total_time=$(MANIFEST_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/manifest- $(FUZZ_DIR)/corpus-manifest fuzz/seeds-manifest
	$(FUZZ_DIR)/state_fuzzer -max_total_time=$(STATE_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/state- $(FUZZ_DIR)/corpus-state fuzz/seeds-state
	$(FUZZ_DIR)/zip_index_fuzzer -max_total_time=$(DOCUMENT_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/zip-index- $(FUZZ_DIR)/corpus-zip-index fuzz/seeds-zip-index
	$(FUZZ_DIR)/delta_json_fuzzer -max_total_time=$(DOCUMENT_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/delta-json- $(FUZZ_DIR)/corpus-delta-json fuzz/seeds-delta-json
	$(FUZZ_DIR)/tar_install_fuzzer -max_total_time=$(INSTALL_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/tar- $(FUZZ_DIR)/corpus-tar fuzz/seeds-tar
	$(FUZZ_DIR)/delta_apply_fuzzer -max_total_time=$(INSTALL_FUZZ_SECONDS) $(FUZZ_RUN) \
	  -artifact_prefix=$(FUZZ_DIR)/artifacts/delta- $(FUZZ_DIR)/corpus-delta fuzz/seeds-delta
