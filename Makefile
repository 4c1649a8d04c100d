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

# make bench-video  installs ffmpeg if missing (it makes the clips and is the
# yardstick), builds in Release and runs the video playback benchmark
.PHONY: bench-video
BENCH_DIR ?= build-release
bench-video: deps
	@command -v ffmpeg >/dev/null 2>&1 || { \
	  if [ "$$(id -u)" -eq 0 ]; then s=""; else s="sudo -n"; fi; \
	  $$s env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 ffmpeg < /dev/null; }
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bench-video
	$(BENCH_DIR)/bin/bench-video --clips $(BENCH_DIR)/bench-video-clips
