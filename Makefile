# The two commands of the README: `make run` starts Vocalquill, `make test` runs every test.
PRESET ?= debug
JOBS ?= $(shell nproc)
# Expanded where it is used, so that a target's own preset (`bench` builds release) picks its folder.
BUILD_DIR = build/$(PRESET)

.PHONY: deps configure build test run bench screenshots fuzz clean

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

# Every benchmark runs even when one fails. Each prints a line "target: <what> = <value>
# (<bound>) OK|MISSED" per target; the run ends with the table of all of them and fails when a
# benchmark failed or a target was missed.
bench: PRESET = release
bench: build
	@all=$$(mktemp); one=$$(mktemp); failed=""; \
	run() { name="$$1"; shift; "$$@" >"$$one"; rc=$$?; cat "$$one"; cat "$$one" >>"$$all"; \
	  if [ $$rc -ne 0 ]; then failed="$$failed $$name"; fi; }; \
	for b in $(BUILD_DIR)/bench/bench_*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then run "$${b##*/}" "$$b"; fi; \
	done; \
	run idle_footprint bash bench/idle_footprint.sh $(BUILD_DIR)/Vocalquill/App/vocalquill 30; \
	echo; echo "Benchmark targets"; \
	grep -h '^target: ' "$$all" | sed 's/^target: //' | awk ' \
	  function last(s, t,   at, i) { at = 0; while ((i = index(substr(s, at + 1), t)) > 0) at += i; return at } \
	  { verdict = $$NF; line = $$0; sub(/ [A-Z]+$$/, "", line); \
	  paren = last(line, " ("); head = substr(line, 1, paren - 1); bound = substr(line, paren + 2); \
	  sub(/\)$$/, "", bound); eq = last(head, " = "); \
	  what = substr(head, 1, eq - 1); value = substr(head, eq + 3); \
	  printf "  %-60s %12s   %-14s %s\n", what, value, bound, verdict; \
	  if (verdict != "OK") missed++ } \
	  END { if (missed) printf "%d target(s) MISSED\n", missed; exit missed > 0 }' || failed="$$failed targets"; \
	rm -f "$$all" "$$one"; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed" >&2; exit 1; fi

screenshots: build
	$(BUILD_DIR)/Vocalquill/Views/vq_screenshots build/screenshots

# libFuzzer (clang, AddressSanitizer) over every exported entry point of the core and over the
# shell's readers of outside data; FUZZ_SECONDS is the total, two thirds of it for the core.
FUZZ_SECONDS ?= 60
FUZZ_FFI_SECONDS = $(shell echo $$(( $(FUZZ_SECONDS) * 2 / 3 )))
FUZZ_SHELL_SECONDS = $(shell echo $$(( $(FUZZ_SECONDS) - $(FUZZ_FFI_SECONDS) )))
FUZZ_RUN = ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp
fuzz: deps
	@if [ ! -f build/fuzz/build.ninja ]; then \
	  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
	    -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" \
	    -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
	    -DVQ_FUZZ=ON -DVQ_BUILD_BENCH=OFF -DVQ_WERROR=OFF; fi
	cmake --build build/fuzz --target fuzz_ffi_exports fuzz_shell_readers -j $(JOBS)
	mkdir -p build/fuzz/artifacts
	$(FUZZ_RUN) build/fuzz/tests/fuzz/fuzz_ffi_exports -max_total_time=$(FUZZ_FFI_SECONDS) \
	  -rss_limit_mb=4096 -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1
	$(FUZZ_RUN) build/fuzz/tests/fuzz/fuzz_shell_readers -max_total_time=$(FUZZ_SHELL_SECONDS) \
	  -rss_limit_mb=4096 -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1

clean:
	rm -rf build
