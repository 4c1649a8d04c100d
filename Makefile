# make run   installs what is missing, builds and starts Kelvarin Server
# make test  installs what is missing, builds everything and runs every test
# make test-tsan  builds the render engine, stream, central-state and shader rendering tests with ThreadSanitizer in build-tsan/ and runs them
# make test-asan  builds everything with AddressSanitizer and UBSan in build-asan/ and runs every test

BUILD_DIR ?= build
JOBS := $(shell nproc)
# Tests run as many at a time as there are jobs. One more kept 2 cores busier
# (the suite waits on child programs, displays and timers for 43 % of its wall
# time), but every test beside a shader host takes a share of the cores that
# the host, in the idle class, then goes without.
TEST_JOBS = $(JOBS)
# ctest starts the tests it knows to be long first, from the times of its last
# run in that tree. A sanitizer tree's first run borrows them from build/,
# where the same tests ran (CI runs `make test` first), so a long test does
# not start last and run on alone.
define seed_test_costs
	@if [ -f $(BUILD_DIR)/Testing/Temporary/CTestCostData.txt ] && [ ! -f $(1)/Testing/Temporary/CTestCostData.txt ]; then \
	  mkdir -p $(1)/Testing/Temporary && cp $(BUILD_DIR)/Testing/Temporary/CTestCostData.txt $(1)/Testing/Temporary/; fi
endef
# -noreset: by default Xvfb resets whenever its last client disconnects, and
# the reset drops every client that is connecting just then; with tests
# starting and ending in parallel, one of them fails to open the display.
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -noreset"

.PHONY: all deps configure build test test-tsan test-asan run clean

# Every Qt program of the tests that opens a window asks the session bus for
# the accessibility bus; with no bus address set, the D-Bus library forks to
# start one. A fork in a threaded process that then allocates (as that child
# does) can deadlock on an allocator lock another thread held: it hung a
# display test under AddressSanitizer. The tests need no bus, so they get an
# address that asks for none.
TEST_ENV := DBUS_SESSION_BUS_ADDRESS=disabled:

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
	$(XVFB) env $(TEST_ENV) ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(TEST_JOBS)
else
	env $(TEST_ENV) ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(TEST_JOBS)
endif

# Only the engine, stream, central-state and shader rendering tests: they are
# the ones that run several threads over shared state (render queue, senders,
# snapshot builder, release queue, a shader source shared by its loading and
# rendering threads, the vet service's thread). Suppressions may name Mesa and
# LLVM frames only.
TSAN_DIR := build-tsan
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DKEL_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target kel_render_engine_tests kel_streams_tests kel_streams_model_tests \
		kel_app_state_tests kel_shaders_render_tests kel_shaders_engine_tests
	$(call seed_test_costs,$(TSAN_DIR))
	$(TEST_ENV) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir $(TSAN_DIR) -L '^(engine|streams|appstate|shaders-render)$$' --output-on-failure --no-tests=error -j$(JOBS)

# Every target and every test; CTEST_ARGS="-L label" narrows the run while
# working on one area (CI passes none). Suppressions may name only frames of
# code this project does not build; a finding in our own code is a fault to mend.
ASAN_DIR := build-asan
# The sanitizers' options and suppressions (tests/asan.supp, tests/lsan.supp)
# are built into every program of the tree (cmake/KelSanitizers.cmake): they
# reach the programs the tests start however those start, and a test run by
# hand. Nothing is passed here.
ASAN_ENV :=
# The tree builds at -O1 with line tables only (-g1): compiling at half the
# cost of -O2 -g, with the same checks and file:line in every report. The
# benchmarks are left out: no label runs them and `make build` compiles them.
ASAN_CFG := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=address,undefined -DKEL_BENCHMARKS=OFF \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja $(ASAN_CFG)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(call seed_test_costs,$(ASAN_DIR))
ifeq ($(strip $(DISPLAY)),)
	$(XVFB) env $(TEST_ENV) $(ASAN_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j$(TEST_JOBS) $(CTEST_ARGS)
else
	env $(TEST_ENV) $(ASAN_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j$(TEST_JOBS) $(CTEST_ARGS)
endif

run: build
ifeq ($(strip $(DISPLAY)),)
	@echo "No display found: Kelvarin runs on a virtual display (Xvfb); its canvas reaches only the network outputs."
	scripts/run-headless.sh $(BUILD_DIR)/bin/kelvarin
else
	$(BUILD_DIR)/bin/kelvarin
endif

clean:
	rm -rf $(BUILD_DIR)

# make bench-shader-translate  times the shader translation (Release build)
BENCH_DIR ?= build-release
.PHONY: bench-shader-translate
bench-shader-translate: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j4 --target bench-shader-translate
	$(BENCH_DIR)/bin/bench-shader-translate

# Installs clang and configures the libFuzzer tree (AddressSanitizer and
# UBSan, no recovery) with one fuzzer's switch on: $(call fuzz_configure,SWITCH)
define fuzz_configure
	@scripts/install-deps.sh scripts/debian-packages-fuzz.txt
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -D$(1)=ON -DKEL_SANITIZE=fuzzer-no-link,address,undefined \
	  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all
endef

# make fuzz-translate [FUZZ_SECONDS=300]  fuzzes the shader translation with
# libFuzzer; a finding is left in build-fuzz/fuzz-artifacts/
FUZZ_SECONDS ?= 300
FUZZ_DIR := build-fuzz
.PHONY: fuzz-translate
fuzz-translate: deps
	$(call fuzz_configure,KEL_FUZZ_TRANSLATE)
	cmake --build $(FUZZ_DIR) -j4 --target fuzz_translate
	mkdir -p $(FUZZ_DIR)/fuzz-corpus $(FUZZ_DIR)/fuzz-artifacts
	cp tests/shaders/fixtures/* $(FUZZ_DIR)/fuzz-corpus/
	$(FUZZ_DIR)/bin/fuzz_translate $(FUZZ_DIR)/fuzz-corpus \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -dict=tests/shaders/fuzz/glsl.dict -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/

# make fuzz-highlight [FUZZ_SECONDS=300]  fuzzes the shader editor's colouring
.PHONY: fuzz-highlight
fuzz-highlight: deps
	$(call fuzz_configure,KEL_FUZZ_TRANSLATE)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_highlight
	mkdir -p $(FUZZ_DIR)/fuzz-highlight-corpus $(FUZZ_DIR)/fuzz-artifacts
	$(FUZZ_DIR)/bin/fuzz_highlight $(FUZZ_DIR)/fuzz-highlight-corpus \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/

# make fuzz-update-feed [FUZZ_SECONDS=300]  fuzzes the update feed parser
.PHONY: fuzz-update-feed
fuzz-update-feed: deps
	$(call fuzz_configure,KEL_FUZZ_UPDATE_FEED)
	cmake --build $(FUZZ_DIR) -j4 --target fuzz_update_feed
	mkdir -p $(FUZZ_DIR)/fuzz-feed-corpus $(FUZZ_DIR)/fuzz-artifacts
	cp tests/app/update/fuzz/feed.json $(FUZZ_DIR)/fuzz-feed-corpus/
	$(FUZZ_DIR)/bin/fuzz_update_feed $(FUZZ_DIR)/fuzz-feed-corpus \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/

# make bench-output-window [BENCH_ARGS="--seconds N"]  what windows cost the
# render engine in each present mode (on a virtual display when there is none)
.PHONY: bench-output-window
bench-output-window: build
ifeq ($(strip $(DISPLAY)),)
	scripts/run-headless.sh $(BUILD_DIR)/bin/bench-output-window $(BENCH_ARGS)
else
	$(BUILD_DIR)/bin/bench-output-window $(BENCH_ARGS)
endif

# make try-settings  drives the settings window as a new user would, on a
# virtual display of its own, and writes screenshots into build/screens/
.PHONY: try-settings
try-settings: build
	tools/try-settings.sh --build $(BUILD_DIR) $(BUILD_DIR)/screens

# make try-shader-editor  opens, breaks, fixes and saves a shader in the
# built application on a virtual display of its own; screenshots in build/screens/
.PHONY: try-shader-editor
try-shader-editor: build
	tools/try-shader-editor.sh $(BUILD_DIR)/bin/kelvarin $(BUILD_DIR)/bin/kel-grab-screen $(BUILD_DIR)/screens

# make try-library  drops files, image data and text from a second process and a
# slot on the Library window, on a virtual display of its own; keeps the
# screenshots in build/screens/
.PHONY: try-library
try-library: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kel_library_display_tests
	$(BUILD_DIR)/tests/kel_library_display_tests --gtest_filter='LibraryDragAndDropDisplayTest.*'
	@echo "Screenshots: $(BUILD_DIR)/screens/library-dropped.png $(BUILD_DIR)/screens/library-confirm.png"

# make bench-shader-editor  typing cost of the shader editor on a 200 KB shader; Release build
.PHONY: bench-shader-editor
bench-shader-editor: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j3 --target bench-shader-editor
	$(BENCH_DIR)/bin/bench-shader-editor

# make bench-engine [BENCH_ARGS="--scenario S3 --seconds N"]  the render
# engine's scenarios; S3 shows an output window (on a virtual display when
# there is none) and streams through the test runtimes of its bundle layout
.PHONY: bench-engine
bench-engine: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench-engine
ifeq ($(strip $(DISPLAY)),)
	scripts/run-headless.sh $(BUILD_DIR)/bench/engine/bin/bench-engine $(BENCH_ARGS)
else
	$(BUILD_DIR)/bench/engine/bin/bench-engine $(BENCH_ARGS)
endif

# make bench-streams  builds in Release and runs the stream tap benchmark from
# its own bundle layout with the test runtimes (live needs EGL surfaceless)
.PHONY: bench-streams
bench-streams: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bench-streams
	env -u DISPLAY -u WAYLAND_DISPLAY $(BENCH_DIR)/bench/streams/bin/bench-streams

# make fuzz-library [FUZZ_SECONDS=300]  fuzzes the library file decoder with
# libFuzzer; a finding is left in build-fuzz/fuzz-artifacts-library/
.PHONY: fuzz-library
fuzz-library: deps
	$(call fuzz_configure,KEL_FUZZ_LIBRARY)
	cmake --build $(FUZZ_DIR) -j4 --target fuzz_library
	mkdir -p $(FUZZ_DIR)/fuzz-corpus-library $(FUZZ_DIR)/fuzz-artifacts-library
	cp tests/fuzz/library/* $(FUZZ_DIR)/fuzz-corpus-library/
	$(FUZZ_DIR)/bin/fuzz_library $(FUZZ_DIR)/fuzz-corpus-library \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -dict=tests/library/fuzz/json.dict -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts-library/

# make fuzz-slot-payload [FUZZ_SECONDS=300]  fuzzes the reading of text dropped
# on a Library tile; a finding is left in build-fuzz/fuzz-artifacts-slot-payload/
.PHONY: fuzz-slot-payload
fuzz-slot-payload: deps
	$(call fuzz_configure,KEL_FUZZ_SLOT_PAYLOAD)
	cmake --build $(FUZZ_DIR) -j3 --target fuzz_slot_payload
	mkdir -p $(FUZZ_DIR)/fuzz-corpus-slot-payload $(FUZZ_DIR)/fuzz-artifacts-slot-payload
	cp tests/fuzz/slot-payload/* $(FUZZ_DIR)/fuzz-corpus-slot-payload/
	$(FUZZ_DIR)/bin/fuzz_slot_payload $(FUZZ_DIR)/fuzz-corpus-slot-payload \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=256 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts-slot-payload/

# make fuzz-control-state [FUZZ_SECONDS=300]  fuzzes the control state file
# decoder with libFuzzer; a finding is left in build-fuzz/fuzz-artifacts-control-state/
.PHONY: fuzz-control-state
fuzz-control-state: deps
	$(call fuzz_configure,KEL_FUZZ_CONTROL_STATE)
	cmake --build $(FUZZ_DIR) -j3 --target fuzz_control_state
	mkdir -p $(FUZZ_DIR)/fuzz-corpus-control-state $(FUZZ_DIR)/fuzz-artifacts-control-state
	cp tests/fuzz/control-state/* $(FUZZ_DIR)/fuzz-corpus-control-state/
	$(FUZZ_DIR)/bin/fuzz_control_state $(FUZZ_DIR)/fuzz-corpus-control-state \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -dict=tests/control/fuzz/json.dict -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts-control-state/

# make fuzz-png [FUZZ_SECONDS=300]  fuzzes the PNG decoding of image files and
# stored thumbnails; a finding is left in build-fuzz/fuzz-artifacts-png/
.PHONY: fuzz-png
fuzz-png: deps
	$(call fuzz_configure,KEL_FUZZ_PNG)
	cmake --build $(FUZZ_DIR) -j3 --target fuzz_png
	mkdir -p $(FUZZ_DIR)/fuzz-corpus-png $(FUZZ_DIR)/fuzz-artifacts-png
	cp tests/fuzz/png/* tests/fuzz/png-refused/* $(FUZZ_DIR)/fuzz-corpus-png/
	$(FUZZ_DIR)/bin/fuzz_png $(FUZZ_DIR)/fuzz-corpus-png \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts-png/

# make bench-video  installs ffmpeg if missing (it makes the clips and is the
# yardstick), builds in Release and runs the video playback benchmark
.PHONY: bench-video
bench-video: deps
	@command -v ffmpeg >/dev/null 2>&1 || { \
	  if [ "$$(id -u)" -eq 0 ]; then s=""; else s="sudo -n"; fi; \
	  $$s env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 ffmpeg < /dev/null; }
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bench-video
	$(BENCH_DIR)/bin/bench-video --clips $(BENCH_DIR)/bench-video-clips

# make fuzz-vet-protocol [FUZZ_SECONDS=300]  fuzzes the decoders of the byte
# format between the shader vet service and its helper
.PHONY: fuzz-vet-protocol
fuzz-vet-protocol: deps
	$(call fuzz_configure,KEL_FUZZ_TRANSLATE)
	cmake --build $(FUZZ_DIR) -j3 --target fuzz_vet_protocol
	mkdir -p $(FUZZ_DIR)/fuzz-vet-corpus $(FUZZ_DIR)/fuzz-artifacts
	$(FUZZ_DIR)/bin/fuzz_vet_protocol $(FUZZ_DIR)/fuzz-vet-corpus \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/

# make fuzz-host-protocol [FUZZ_SECONDS=300]  fuzzes the decoders of the byte
# format between the application and its shader hosts
.PHONY: fuzz-host-protocol
fuzz-host-protocol: deps
	$(call fuzz_configure,KEL_FUZZ_TRANSLATE)
	cmake --build $(FUZZ_DIR) -j3 --target fuzz_host_protocol
	mkdir -p $(FUZZ_DIR)/fuzz-host-corpus $(FUZZ_DIR)/fuzz-artifacts
	$(FUZZ_DIR)/bin/fuzz_host_protocol $(FUZZ_DIR)/fuzz-host-corpus \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  -artifact_prefix=$(FUZZ_DIR)/fuzz-artifacts/

# make bench-shader-render  times shader layers, vetting and thumbnails (Release build)
.PHONY: bench-shader-render
bench-shader-render: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j3 --target bench-shader-render kelvarin-shader-vet kelvarin-shader-host
	$(BENCH_DIR)/bin/bench-shader-render

# make bench-library-import  builds in Release and times importing 64 and 255
# files into the library (thumbnails, probes, coalesced saves)
.PHONY: bench-library-import
bench-library-import: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bench-library-import
	$(BENCH_DIR)/bin/bench-library-import --inputs $(BENCH_DIR)/bench-library-import-inputs

# make bench-library-window  builds in Release and times the Library window's
# grid: cold and warm frames, one changed slot, a burst of 255 changes
.PHONY: bench-library-window
bench-library-window: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bench-library-window
	$(BENCH_DIR)/bin/bench-library-window
