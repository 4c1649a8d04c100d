# make run   installs what is missing, builds and starts Kelvarin Server
# make test  installs what is missing, builds everything and runs every test

BUILD_DIR ?= build
JOBS := $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24"

.PHONY: all deps configure build test run clean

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

run: build
ifeq ($(strip $(DISPLAY)),)
	@echo "No display found: Kelvarin runs on a virtual display (Xvfb); its canvas reaches only the network outputs."
	$(XVFB) $(BUILD_DIR)/bin/kelvarin
else
	$(BUILD_DIR)/bin/kelvarin
endif

clean:
	rm -rf $(BUILD_DIR)
