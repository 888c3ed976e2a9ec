# make test   build everything and run every test (plain, AddressSanitizer
#             and ThreadSanitizer builds)
# make deps   install what a fresh Debian 12 machine is missing (as root)

JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: test deps build test-plain test-asan test-tsan bench clean

test: deps test-plain test-asan test-tsan

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQUORL_SANITIZE=address -DQUORL_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS) --target quorl_tests
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -E freestanding_check

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=thread -DQUORL_BENCH=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS) --target quorl_tests
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) -R 'Concurren|Stress|Rcu|Race'

bench: build
	$(BUILD)/quorl_bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
