#!/usr/bin/env bash
# Builds the library as a shared object (BUILD_SHARED_LIBS=ON) and runs the
# whole suite against it, the install check included: the installed .so,
# and a tool that finds it from its own prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DVXC_WERROR=ON >/dev/null
cmake --build build/shared -j "$jobs"
ctest --test-dir build/shared -j "$jobs" --output-on-failure
