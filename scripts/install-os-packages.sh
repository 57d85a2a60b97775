#!/usr/bin/env bash
# Installs a C++ compiler when there is none (Debian/Ubuntu, as root): the
# only OS package the build needs.
set -euo pipefail
if ! command -v g++ >/dev/null 2>&1; then
  echo "installing: g++"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends g++
fi
