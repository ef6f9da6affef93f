# make run   installs what is missing, builds, registers the tarvelin:// handler, starts the program
# make test  installs what is missing, builds, then runs every test: on the normal build, every C++ test again
#            on the sanitize build (ASan + UBSan), and each fuzz target for FUZZ_SECONDS
# make fuzz-long  runs each fuzz target for FUZZ_LONG_SECONDS (FUZZ_TARGETS=name ... picks some)
JOBS ?= $(shell nproc)
PRESET ?= $(if $(CI),ci,default)

FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 900
FUZZ_TARGETS ?=

.PHONY: deps configure build run test test-normal test-sanitize fuzz-build fuzz fuzz-long bench clean

deps:
	@bash scripts/install-deps

build/build.ninja: deps
	cmake --preset $(PRESET)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build build -j $(JOBS)

# Registering the tarvelin:// handler is a convenience: its failure never stops the program from starting.
run: build
	-./build/tarvelin --register-desktop-entry
	./build/tarvelin

test: test-normal test-sanitize fuzz

test-normal: build
	cd build && ctest --output-on-failure -j $(JOBS)

# The browser tests are not registered in this build; every C++ test binary is.
test-sanitize: deps
	cmake --preset sanitize
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	bash scripts/run-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-long: fuzz-build
	bash scripts/run-fuzz $(FUZZ_LONG_SECONDS) $(FUZZ_TARGETS)

bench: deps
	cmake --preset bench
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench/*; do $$b; done
	$(MAKE) build && bench/startup.sh build/tarvelin

clean:
	rm -rf build build-bench build-sanitize build-fuzz
