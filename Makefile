# make run   installs what is missing, builds, registers the tarvelin:// handler, starts the program
# make test  installs what is missing, builds, then runs every test
JOBS ?= $(shell nproc)
PRESET ?= $(if $(CI),ci,default)

.PHONY: deps configure build run test bench clean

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

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench/*; do $$b; done
	$(MAKE) build && tools/measure-startup.sh build/tarvelin

clean:
	rm -rf build build-bench
