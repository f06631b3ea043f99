# Front door of the build: every target installs what it needs, configures
# its CMake preset and runs.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# DEPS_OPTIONS=--no-vtk leaves VTK out (then configure with -DKEZ_VTK=OFF).
DEPS_OPTIONS ?=
# Where make install puts the shells, packages, headers and libraries.
PREFIX ?= /usr/local

.PHONY: all deps build build-asan test test-asan demo install bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh $(DEPS_OPTIONS)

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

install: deps build
	cmake --install build/default --prefix "$(PREFIX)"

bench: deps
	@bash scripts/install-deps.sh --bench $(DEPS_OPTIONS)
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	bash bench/run.sh build/default

fuzz: deps
	@bash scripts/install-deps.sh --fuzz $(DEPS_OPTIONS)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh build/fuzz

clean:
	rm -rf build
