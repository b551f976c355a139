#!/usr/bin/env bash
# Fails when a tracked C++ source does not follow the tracked .clang-format
# (clang-format 16, the version the tree was formatted with).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=${CLANG_FORMAT:-clang-format-16}
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r "$format" --style=file --dry-run -Werror
