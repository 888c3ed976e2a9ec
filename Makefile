# make demo   build the quorl command and run `quorl demo`: the module in the
#             built-in hosted kernel, a small workload, its capture decoded
# make test   build everything and run every test (plain, AddressSanitizer
#             and ThreadSanitizer builds, the decoder fuzzer, quorl.ko in
#             emulated arm64 kernels: the two of vm/kernels and one with
#             KASAN and lock checking, the install, the Debian packages under
#             lintian, and DKMS builds of the packaged module source)
# make install PREFIX=/usr/local [DESTDIR=]   the command, the capture
#             library with its headers and pkg-config file, man pages, shell
#             completion and the udev rule
# make packages  the Debian packages quorl and quorl-dkms, into $(BUILD)-deb
# make deps   install what `make test` needs on a fresh Debian 12 machine (as
#             root); every target installs what it needs itself, no more
# make test-vm            only the module in the emulated kernels (vm/)
# make test-debug-kernel  the same on a kernel with KASAN and lock checking
# make test-install       install into a staging directory, link a client
# make test-dkms          DKMS builds of the packaged module source, booted
# make vm-demo            the emulated kernel capturing a small workload
# make vm-bench           one boot of it measuring what capturing adds to
#                         each system call, quorl against ftrace (vm/bench/)

JOBS ?= $(shell nproc)
BUILD ?= build
PREFIX ?= /usr/local
# The kernels the module is tested on, and the one with the debug checks:
# Debian 12's own (its fillers run with preemption off in every probe, the
# stricter context for sleeping), already cached for CI.
KERNELS := $(shell awk '!/^\#/ && NF { print $$1 }' vm/kernels)
DEBUG_KERNEL ?= 6.12

# The tests with concurrent parts, run again under ThreadSanitizer.
TSAN_TESTS := recorder_concurrency_test.cpp;merge_test.cpp;probes_test.cpp;devices_stress_test.cpp;capture_test.cpp;file_fillers_test.cpp;hosted_models_test.cpp

.PHONY: demo test deps deps-build deps-test deps-vm deps-man deps-pkg build test-plain test-asan \
	test-tsan test-fuzz test-vm test-debug-kernel install test-install packages test-packages \
	test-dkms vm-demo vm-bench bench clean

test: deps test-plain test-asan test-tsan test-fuzz test-vm test-debug-kernel test-install \
	test-packages test-dkms

deps:
	@tools/install-deps build test vm pkg
deps-build:
	@tools/install-deps build
deps-test:
	@tools/install-deps test
deps-vm:
	@tools/install-deps vm
deps-man:
	@tools/install-deps man
deps-pkg:
	@tools/install-deps pkg

build: deps-test deps-man
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Only the quorl command, so the first run does not wait for the tests.
demo: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target quorl
	$(BUILD)/quorl demo

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQUORL_SANITIZE=address -DQUORL_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS) --target quorl_tests quorl quorl_library_alone
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -E freestanding_check

test-tsan: deps-test
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=thread -DQUORL_BENCH=OFF \
	  -DQUORL_TEST_GLOB="$(TSAN_TESTS)"
	cmake --build $(BUILD)-tsan -j $(JOBS) --target quorl_tests
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) -R 'Concurren|Stress|Rcu|Race|MergeTest.(HeldUp|Stopping)'

# Kernel builds are cached outside the tree (vm/Makefile says where).
test-vm: $(addprefix test-vm-,$(KERNELS))
test-vm-%: deps-vm
	$(MAKE) --no-print-directory -C vm test KERNEL=$* JOBS=$(JOBS)

test-debug-kernel: deps-vm
	$(MAKE) --no-print-directory -C vm test-debug KERNEL=$(DEBUG_KERNEL) JOBS=$(JOBS)

vm-demo: deps-vm
	$(MAKE) --no-print-directory -C vm demo JOBS=$(JOBS)

vm-bench: deps-vm
	$(MAKE) --no-print-directory -C vm bench JOBS=$(JOBS)

# The record decoder under libFuzzer for a bounded time.
test-fuzz: deps-test
	tools/run-fuzz 60 $(BUILD)-fuzz

# Only what is installed is built (no tests), into the same tree as `build`.
install: deps-build deps-man
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target quorl quorl_capture quorl_man
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

test-install: build deps-pkg
	tools/test-install $(BUILD)

# The packages hold the command, library and man pages of $(BUILD), as
# tested, rather than a second build of them.
packages test-packages: build deps-pkg
	tools/build-packages $(BUILD) $(BUILD)-deb

# The packaged module source, built by DKMS for each kernel tree the VM
# tests use and booted on each kernel (the debug kernel's boot is left to
# test-debug-kernel: it is the same module, and the slowest boot).
test-dkms: test-packages deps-vm
	tools/test-dkms $(BUILD)-deb $(JOBS) $(addsuffix :normal,$(KERNELS)) $(DEBUG_KERNEL):debug:noboot

bench: build
	$(BUILD)/quorl_bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-deb
