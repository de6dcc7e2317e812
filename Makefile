# make demo   builds what the demo machine needs and boots it (kept between runs)
# make demo-reset   makes the demo machine anew (the installer installs the system on it)
# make demo-bare   boots a second machine before the installation (ZELLSETUP on its desktop)
# make dist   lays out the installation source (build/dist/disk, build/dist/packed)
# make test   builds everything (plain and sanitizer builds) and runs every test
BUILD     ?= build
SANBUILD  ?= build-san
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G Ninja

# The programs of the demo machine and the tools its README names.
DEMO_TARGETS := boot pmshell cmd view unpack makeini memview magcalls printf32 objtool korvid_dist swipe eatool prf

.PHONY: all deps build build-san test test-plain test-sanitize demo demo-reset demo-bare dist bench clean

all: build

deps:
	@./scripts/deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SANBUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-san: deps $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-san
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

test: test-plain test-sanitize

demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@./scripts/demo.sh $(BUILD)

demo-reset: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@./scripts/demo.sh --reset $(BUILD)

demo-bare: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@./scripts/demo.sh --bare $(BUILD)

dist: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target korvid_dist

bench: build
	@./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD)
