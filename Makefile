# make demo   build the quorl command and run `quorl demo`: the module in the
#             built-in hosted kernel, a small workload, its capture decoded
# make test   build everything and run every test (plain, AddressSanitizer
#             and ThreadSanitizer builds, the decoder fuzzer, and quorl.ko in
#             emulated arm64 kernels: a plain one and one with KASAN and lock
#             checking)
# make deps   install what a fresh Debian 12 machine is missing (as root)
# make test-vm            only the module in the emulated kernel (vm/)
# make test-debug-kernel  the same on a kernel with KASAN and lock checking
# make vm-demo            the emulated kernel capturing a small workload

JOBS ?= $(shell nproc)
BUILD ?= build

# The tests with concurrent parts, run again under ThreadSanitizer.
TSAN_TESTS := recorder_concurrency_test.cpp;probes_test.cpp;devices_stress_test.cpp;capture_test.cpp;file_fillers_test.cpp

.PHONY: demo test deps build test-plain test-asan test-tsan test-fuzz test-vm test-debug-kernel \
	vm-demo bench clean

test: deps test-plain test-asan test-tsan test-fuzz test-vm test-debug-kernel

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Only the quorl command, so the first run does not wait for the tests.
demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target quorl
	$(BUILD)/quorl demo

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQUORL_SANITIZE=address -DQUORL_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS) --target quorl_tests quorl
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -E freestanding_check

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=thread -DQUORL_BENCH=OFF \
	  -DQUORL_TEST_GLOB="$(TSAN_TESTS)"
	cmake --build $(BUILD)-tsan -j $(JOBS) --target quorl_tests
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) -R 'Concurren|Stress|Rcu|Race'

# Kernel builds are cached outside the tree (vm/Makefile says where).
test-vm: deps
	$(MAKE) --no-print-directory -C vm test JOBS=$(JOBS)

test-debug-kernel: deps
	$(MAKE) --no-print-directory -C vm test-debug JOBS=$(JOBS)

vm-demo: deps
	$(MAKE) --no-print-directory -C vm demo JOBS=$(JOBS)

# The record decoder under libFuzzer for a bounded time.
test-fuzz: deps
	tools/run-fuzz 60 $(BUILD)-fuzz

bench: build
	$(BUILD)/quorl_bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
