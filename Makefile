# Thin entry points; CMake does the building.
BUILD ?= build
RUNDIR ?= run
JOBS ?= $(shell nproc)
# Further cache entries for every configure, e.g. CMAKE_ARGS=-DPELLORANTI_WERROR=ON (CI).
CMAKE_ARGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

.PHONY: all deps test-deps build run test deb bench fuzz screenshots format clean

all: build

deps:
	./scripts/install-deps.sh

test-deps:
	./scripts/install-deps.sh --test

# Everything: the program, the tests and the benchmarks.
build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Builds the program alone, prepares the working folder (recipe.db only when none is there)
# and starts the program.
run: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target Pelloranti
	./scripts/prepare-run-folder.sh $(RUNDIR)
	cd $(RUNDIR) && ../$(BUILD)/src/app/Pelloranti

# Installs what the tests need, builds, starts the test peers and runs every test.
test: test-deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(BUILD)

# The Debian package build/pelloranti_<version>_<arch>.deb; install it with apt install ./<file>.
# Builds only what the package holds (the program and its page drawing process; the rest is
# copied as it is): cpack itself builds nothing, unlike the package target, which builds
# everything first.
deb: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target Pelloranti pelloranti-pages
	cd $(BUILD) && cpack

bench: test-deps
	$(CONFIGURE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/run-bench.sh $(BUILD)

# Fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer (clang), in a build folder
# of their own; each runs FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
fuzz: test-deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) CMAKE_ARGS="$(CMAKE_ARGS)" ./scripts/run-fuzz.sh $(FUZZ_BUILD)

# Pictures of the windows under Xvfb, into ./screenshots.
screenshots: test-deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/screenshot.sh $(BUILD) screenshots

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
