# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)
# The CMake build runs make again underneath; keep its directory lines out of the output.
MAKEFLAGS += --no-print-directory

.PHONY: all demo test asan bench fuzz clean format

all:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

demo: all
	./build/default/demo/cli-demo

test: all
	ctest --preset default -j $(JOBS)

asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench:
	CLI_BENCH_DEPS=1 bash .ci/install-deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	mkdir -p build/bench/results
	for b in build/bench/bench/*Benchmark; do \
	  $$b --benchmark_out=build/bench/results/$$(basename $$b).json --benchmark_out_format=json || exit 1; \
	done

fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	for f in build/fuzz/fuzz/*Fuzz; do \
	  mkdir -p build/fuzz/corpus/$$(basename $$f); \
	  $$f -max_total_time=$${FUZZ_SECONDS:-20} build/fuzz/corpus/$$(basename $$f) fuzz/corpus/$$(basename $$f) || exit 1; \
	done

# Source folders, whether or not each exists yet: $(wildcard) keeps those that do.
FORMAT_DIRS = platform cli savewalk helpers print demo tools tests bench fuzz

format:
	find $(wildcard $(FORMAT_DIRS)) \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name CliPrint \) -print0 \
	  | xargs -0 clang-format -i

clean:
	rm -rf build
