# Two entry points: `make run` installs, builds and starts the program;
# `make test` installs, builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/reraderavi/velnari-messagerie ]; then \
	  $(BUILD_DIR)/reraderavi/velnari-messagerie; \
	else \
	  echo "velnari-messagerie : l'interface n'est pas encore construite ; les bibliothèques sont compilées."; \
	fi

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 1200

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench
	@for b in $(BUILD_DIR)/*/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
