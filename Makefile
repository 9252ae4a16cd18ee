# make test: install what is missing, build all three configurations, run every test.
# make run:  build the client's folder and run it against a local reference server.
BUILD   ?= $(CURDIR)/build
JOBS    ?= $(shell nproc)
export KAV_BUILD := $(BUILD)
# A compiler cache speeds rebuilds where one is installed; the build never needs it.
CCACHE  := $(shell command -v ccache 2>/dev/null)
WERROR  ?= OFF
LAUNCH  := -DKAV_WERROR=$(WERROR) $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE))

.PHONY: all setup build win64 win32 native test run bench clean dist

all: build

setup:
	@tools/setup.sh

$(BUILD)/win64/build.ninja:
	cmake -S . -B $(BUILD)/win64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCH) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake
$(BUILD)/win32/build.ninja:
	cmake -S . -B $(BUILD)/win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCH) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw32.cmake
$(BUILD)/native/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/native -G Ninja -DCMAKE_BUILD_TYPE=Debug $(LAUNCH)

win64: setup $(BUILD)/win64/build.ninja
	@cmake -S . -B $(BUILD)/win64 -DKAV_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD)/win64 -j $(JOBS)
win32: setup $(BUILD)/win32/build.ninja
	@cmake -S . -B $(BUILD)/win32 -DKAV_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD)/win32 -j $(JOBS)
native: setup $(BUILD)/native/build.ninja
	@cmake -S . -B $(BUILD)/native -DKAV_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)

build: win64 win32 native

test: build
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)
	tools/with-display.sh sh -c 'cd $(BUILD)/win64 && ctest --output-on-failure'

# The Windows setup program (build/win64/dist/KAV-setup.exe). A release names the publisher's
# public key: make dist KAV_PUBLISHER_KEY=/path/to/publisher.pub (see README.md); one for
# testing with the build tree's development key is made only with make dist KAV_DEV_DIST=1.
dist: setup $(BUILD)/win64/build.ninja
	@cmake -S . -B $(BUILD)/win64 -DKAV_WERROR=$(WERROR) $(if $(KAV_PUBLISHER_KEY),-DKAV_PUBLISHER_KEY=$(KAV_PUBLISHER_KEY)) >/dev/null
	KAV_DEV_DIST=$(KAV_DEV_DIST) cmake --build $(BUILD)/win64 --target dist -j $(JOBS)

run: win64 native
	tools/run.sh

bench: setup
	tools/bench.sh

clean:
	rm -rf $(BUILD)
