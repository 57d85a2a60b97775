#!/usr/bin/env bash
# Developer loop: build the modules into build/NAME and lay out an importable
# package there, so that several builds can be tested side by side:
#   scripts/dev-build.sh NAME [PYTHON] && PYTHONPATH=build/NAME/pkg python -m pytest tests/...
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-dev}
py=${2:-python3}
build=build/$name
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v "$py")" \
  -DTARV_WERROR=ON ${TARV_SANITIZE:+-DTARV_SANITIZE=$TARV_SANITIZE} >/dev/null
cmake --build "$build" -j "$(nproc)"
pkg=$build/pkg/tarv
mkdir -p "$pkg/core" "$pkg/utils"
for f in src/tarv/*.py src/tarv/core/*.py src/tarv/utils/*.py; do
  ln -sf "$(realpath "$f")" "$build/pkg/${f#src/}"
done
for so in "$build"/*.so; do
  file=$(basename "$so"); short=${file%%.*}
  if [ -f "native/core/$short.cpp" ]; then sub=core; else sub=utils; fi
  ln -sf "$(realpath "$so")" "$pkg/$sub/$file"
done
