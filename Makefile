# The two commands of the README: `make run` starts Vocalquill, `make test` runs every test.
PRESET ?= debug
JOBS ?= $(shell nproc)
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build test run bench clean

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset $(PRESET); fi

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then export QT_QPA_PLATFORM=offscreen; fi; \
	exec $(BUILD_DIR)/Vocalquill/App/vocalquill

bench: PRESET = release
bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
