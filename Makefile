# Thin wrapper over scripts/setup, CMake and npm.
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all setup ui configure build run test test-native test-ui test-e2e bench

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

test: test-native test-ui test-e2e

bench: build
	@if [ -x bench/run ]; then bench/run $(BUILD); fi
