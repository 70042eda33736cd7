# make run   - install what is missing, build the window and the command line, start the window
# make test  - install what is missing, build every test with AddressSanitizer and
#              UndefinedBehaviorSanitizer, run them all
# make build - builds everything without the sanitizers: programs, tests, benchmarks
# make windows-deps - builds the Windows libraries and Qt for Windows once per machine (cached)
# make windows - cross-builds the window, the command line, the companion programs and their tests
#                for Windows with mingw-w64, makes the sample files under Wine, packs
#                flashweld-windows.zip for the technician and writes the installer
#                flashweld-setup-VERSION.exe
# make test-windows - runs the Windows tests under Wine, the window's among them
# make fuzz  - builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# make package - builds the Debian package flashweld_VERSION_ARCH.deb in $(BUILD_DIR)
# make package-check - builds it, unpacks it and merges the samples with the unpacked copy

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
WINDOWS_DIR ?= build-windows
FUZZ_SECONDS ?= 30
JOBS ?= $(shell nproc)
# The build's progress is what a user reads: make's "Entering directory" lines, from the make that
# CMake runs under this one, only hide it.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build build-run samples run test test-sanitize fuzz bench package \
  package-check windows-deps windows test-windows clean

all: build

deps:
	@scripts/install-deps

# The converter's FFmpeg parts, built once per machine (scripts/build-linux-deps).
FFMPEG_PREFIX = $$(JOBS=$(JOBS) scripts/build-linux-deps | tail -n 1)

configure: deps
	@prefix=$(FFMPEG_PREFIX) && cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFLASHWELD_FFMPEG_PREFIX=$$prefix >/dev/null

# Everything: programs, tests, benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# What a first hour needs: the window, the command line, their companions and the sample files
# (the packing configurations are copied beside them when the build is configured).
build-run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target Flashweld flashweld-cli stillconv imgpack \
	  flashweld_sample_files

# Sample files for a first merge, in $(BUILD_DIR)/samples.
samples: build-run

# The display is looked for first: without one, nothing is installed or built for a window
# that cannot be shown.
run:
	@if [ "$$(uname -s)" = Linux ] && [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && \
	  [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: no display to show the window on (set DISPLAY, or run under Xvfb)" >&2; \
	  echo "make run: nothing was built; 'make build' builds everything without a display, and" \
	    "$(BUILD_DIR)/bin/flashweld-cli needs none" >&2; \
	  exit 1; fi
	@$(MAKE) build-run
	@cd $(BUILD_DIR)/bin && ./Flashweld

# Every test runs once, in one build with AddressSanitizer and UndefinedBehaviorSanitizer, where a
# stray read, a leak or an overflow fails it; the benchmarks are built there too, so that they
# keep building. The programs that users and the package get are built without the sanitizers
# (build, build-run, package).
test: deps
	@prefix=$(FFMPEG_PREFIX) && cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug \
	  -DFLASHWELD_SANITIZE=ON -DFLASHWELD_FFMPEG_PREFIX=$$prefix >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# The name the sanitizers' test run had when it was a second run.
test-sanitize: test

# Each target runs for FUZZ_SECONDS, JOBS of them at a time (scripts/run-fuzzers).
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DFLASHWELD_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS) DldFuzz:dld KeyBlockFuzz:keyblock \
	  BmpFuzz:bmp JpegFuzz:jpeg PackConfigFuzz:packconfig StillInputFuzz:stillinput \
	  EditImageFuzz:editimage ManifestFuzz:manifest BatchJobFuzz:batchjob \
	  BatchJournalFuzz:batchjournal BatchLedgerFuzz:batchledger MinisignFuzz:minisign

# The package takes what an install takes, and no test or benchmark.
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target flashweld_bundle flashweld-samples
	@cd $(BUILD_DIR) && cpack -G DEB

package-check: configure
	@scripts/check-package $(BUILD_DIR)

# The libraries and Qt come from scripts/build-windows-deps and scripts/build-windows-qt, built
# once per machine and kept outside the clone; the last line of each is its prefix. Each says how
# long it took when it builds.
windows-deps:
	@scripts/install-deps windows
	@JOBS=$(JOBS) scripts/build-windows-deps >/dev/null
	@JOBS=$(JOBS) scripts/build-windows-qt >/dev/null

# Configured through Qt's toolchain file, which loads ours: ours alone would look for packages
# only in the libraries' prefix. The installed Qt names the toolchain file it was built with, so
# this clone's is always passed.
windows: windows-deps
	@prefix=$$(scripts/build-windows-deps 2>/dev/null | tail -n 1) && \
	  qt=$$(scripts/build-windows-qt 2>/dev/null | tail -n 1) && \
	  cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$$qt/lib/cmake/Qt6/qt.toolchain.cmake \
	    -DQT_CHAINLOAD_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	    -DFLASHWELD_WINDOWS_DEPS=$$prefix -DFLASHWELD_BUILD_GUI=ON -DFLASHWELD_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(WINDOWS_DIR) -j $(JOBS)
	@mkdir -p $(WINDOWS_DIR)/wine
	@$(WINE_ENV) cmake --build $(WINDOWS_DIR) --target flashweld_sample_files
	@zip=$$(mktemp $(abspath $(WINDOWS_DIR))/flashweld-windows.zip.XXXXXX) && rm -f $$zip && \
	  (cd $(WINDOWS_DIR)/bin && zip -q -j $$zip Flashweld.exe flashweld-cli.exe imgpack.exe \
	    stillconv.exe libflashweld-stillpreview.dll image.cfg default.cfg key.cfg \
	    $(CURDIR)/data/windows/README.txt $(CURDIR)/data/windows/LICENCE.txt) && \
	  (cd $(WINDOWS_DIR) && zip -q $$zip samples/demo.bin samples/demo_all.dld samples/logo.jpg \
	    samples/logo.bmp samples/default.bin samples/key.bin) && \
	  mv $$zip $(WINDOWS_DIR)/flashweld-windows.zip || { rm -f $$zip; exit 1; }
	@cmake --build $(WINDOWS_DIR) --target flashweld_installer
	@echo "make windows: $(WINDOWS_DIR)/flashweld-windows.zip $$(ls $(WINDOWS_DIR)/flashweld-setup-*.exe)"

# Wine gets a prefix of its own in the build folder, its server and first boot done before the
# tests start, and its chatter kept out of ctest's pipes. A test that hangs under Wine fails
# after 5 minutes instead of holding CI; a test program that Wine fails to start (seen once, with
# no output at all) gets one more run. Wine has no Arial, which the window asks for: Liberation
# Sans, made to Arial's measures, stands in, so the layout is judged as on Windows.
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
test-windows: windows
	@mkdir -p $(WINDOWS_DIR)/wine
	@$(WINE_ENV) wineserver -k >/dev/null 2>&1 || true
	@$(WINE_ENV) wineserver -p >$(WINDOWS_DIR)/wineserver.log 2>&1
	@$(WINE_ENV) wineboot -i >$(WINDOWS_DIR)/wineboot.log 2>&1
	@$(WINE_ENV) wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
	  /d 'Liberation Sans' /f >>$(WINDOWS_DIR)/wineboot.log 2>&1
	@cd $(WINDOWS_DIR) && $(WINE_ENV) ctest --output-on-failure --timeout 300 --repeat until-pass:2 -j $(JOBS); status=$$?; \
	  $(WINE_ENV) wineserver -k >/dev/null 2>&1; exit $$status

bench: build
	@scripts/install-deps bench
	@bench/compare-lzop.sh $(BUILD_DIR)
	@bench/compare-processes.sh $(BUILD_DIR)
	@bench/time-verbs.sh $(BUILD_DIR)
	@bench/batch.sh $(BUILD_DIR)
	@bench/logos.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
