#!/usr/bin/env bash
# Configures and builds the libFuzzer targets (target `fuzz`) with clang-16 and
# libc++ in <build-dir>. The GoogleTest and benchmark packages are built for
# libstdc++, so this build has neither tests nor benchmarks.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build-dir> [jobs]" >&2
  exit 2
fi
build_dir=$1
jobs=${2:-$(( $(nproc) > 3 ? $(nproc) - 3 : 1 ))}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -fuse-ld=lld" \
  -DVELNARI_BUILD_FUZZ=ON \
  -DVELNARI_BUILD_TESTS=OFF \
  -DVELNARI_BUILD_BENCH=OFF
cmake --build "$build_dir" --target fuzz -j "$jobs"
