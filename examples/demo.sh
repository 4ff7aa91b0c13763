#!/usr/bin/env bash
# Builds the project; the walk-through on the sample program comes with the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
