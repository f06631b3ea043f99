# Front door of the build: every target installs what it needs, configures
# its CMake preset and runs.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build build-asan test test-asan demo bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test: deps build
	ctest --test-dir build/default -j $(JOBS) --output-on-failure

test-asan: deps build-asan
	ctest --test-dir build/asan -j $(JOBS) --output-on-failure

demo: deps build
	bash scripts/run-demo.sh

bench: deps
	@bash scripts/install-deps.sh --bench
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	bash bench/run.sh build/default

fuzz: deps
	@bash scripts/install-deps.sh --fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh build/fuzz

clean:
	rm -rf build
