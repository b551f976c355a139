# Shortcuts for the scripts (a fresh machine has no make before build-essential:
# run scripts/run and scripts/test directly there).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export BUILD_DIR JOBS

.PHONY: deps build run test install bench screenshots clean

deps:
	bash scripts/install-deps.sh

build:
	bash scripts/build

run:
	bash scripts/run

test:
	bash scripts/test

# The program, its desktop entry and its icon under PREFIX (default /usr/local,
# which needs root): make install PREFIX=~/.local for one user.
install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench
	@for b in $(BUILD_DIR)/*/*_bench; do echo "== $$b"; $$b; done

# Every page in each of the four themes, as PNG files in $(BUILD_DIR)/screenshots/.
screenshots: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target screenshots
	$(BUILD_DIR)/reraderavi/screenshots $(BUILD_DIR)/screenshots

clean:
	rm -rf $(BUILD_DIR)
