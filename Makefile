# Thin wrapper over scripts/setup, CMake and npm.
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all setup ui configure build run lint test test-native test-ui test-e2e test-release bench

all: build

setup:
	@bash scripts/setup

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

configure: setup
	@cmake --preset default >/dev/null

build: ui configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/movane

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm test --silent; fi

test-e2e: build
	@if [ -x tests/e2e/run ]; then tests/e2e/run $(BUILD); fi

# What scripts/release builds (the release preset, its own copy of the front end), packed and
# signed with a throwaway key for a loopback feed address.
test-release: setup
	@bash scripts/check-release

# Checks that need no build: includes point down the layers, the page's command types match
# the backend's command table, and the front end passes ESLint (with the React hooks rules) and
# the type check with unused names refused.
lint: setup
	@python3 scripts/check-layers
	@python3 scripts/check-format
	@python3 scripts/check-commands
	@cd ui && npm run --silent lint

test: lint test-native test-ui test-e2e test-release

bench: build
	@if [ -x bench/run ]; then bench/run $(BUILD); fi

# libFuzzer targets (clang 14, ASan + UBSan) in a build folder of their own; each runs
# FUZZ_SECONDS, growing its corpus under build-fuzz/corpus/ from the seeds in tests/fuzz/.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := json_reader workspace http_admission mcp_dispatch claude_stream codex_stream \
  kiro_framing ignore_rules text usage update_feed
CLANG_FUZZER_LIB := /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a

.PHONY: fuzz fuzz-build
fuzz-build:
	@if ! command -v clang++-14 >/dev/null || [ ! -f $(CLANG_FUZZER_LIB) ]; then \
	  apt-get install -y clang-14 libclang-rt-14-dev; fi
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts/$$t; \
	  echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t/ \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/$$t || exit 1; \
	done
