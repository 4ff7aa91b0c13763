#!/usr/bin/env bash
# The release build links the tool with the static archive. This stage
# builds it against libvxcommon.so instead (VXC_TOOL_SHARED=ON) and runs the
# whole suite again, so the tool's end-to-end, fault and manual-page tests
# and the install check (an installed tool that finds its library from its
# own prefix) pass whichever library the tool links.
# VXC_UNIT_TESTS=OFF (tests/run_all.sh sets it without GoogleTest) leaves
# the GoogleTest programs out here too.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${VXC_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DVXC_TOOL_SHARED=ON \
  -DVXC_WERROR=ON -DVXC_UNIT_TESTS="${VXC_UNIT_TESTS:-ON}" >/dev/null
cmake --build build/shared -j "$jobs"
dynamic=$(readelf -d build/shared/tool/vxpatchinst/vxpatchinst)
if ! grep -q 'NEEDED.*\[libvxcommon\.so\.7\]' <<<"$dynamic"; then
  echo "shared stage: build/shared/tool/vxpatchinst/vxpatchinst does not load libvxcommon.so.7" >&2
  exit 1
fi
ctest --test-dir build/shared -j "$jobs" --output-on-failure
