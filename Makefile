# make run   installs what is missing, builds and starts Kelvarin Server
# make test  installs what is missing, builds everything and runs every test
# make test-tsan  builds the render engine tests with ThreadSanitizer in build-tsan/ and runs them

BUILD_DIR ?= build
JOBS := $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24"

.PHONY: all deps configure build test test-tsan run clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
ifeq ($(strip $(DISPLAY)),)
	$(XVFB) ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(JOBS)
else
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(JOBS)
endif

# Only the engine tests: they are the ones that run several threads over
# shared state. Suppressions may name Mesa and LLVM frames only.
TSAN_DIR := build-tsan
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DKEL_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target kel_render_engine_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir $(TSAN_DIR) -L engine --output-on-failure --no-tests=error -j$(JOBS)

run: build
ifeq ($(strip $(DISPLAY)),)
	@echo "No display found: Kelvarin runs on a virtual display (Xvfb); its canvas reaches only the network outputs."
	$(XVFB) $(BUILD_DIR)/bin/kelvarin
else
	$(BUILD_DIR)/bin/kelvarin
endif

clean:
	rm -rf $(BUILD_DIR)
