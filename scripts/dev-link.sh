#!/usr/bin/env bash
# Developer loop: link the modules of a CMake build tree into src/ so that
# PYTHONPATH=src imports them without reinstalling.
set -euo pipefail
build=${1:-build/dev}
for so in "$build"/*.so; do
  name=$(basename "$so"); short=${name%%.*}
  if [ -f "native/core/$short.cpp" ]; then pkg=core; else pkg=utils; fi
  ln -sf "$(realpath "$so")" "src/tarv/$pkg/$name"
done
