#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or $VANTORA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTORA_BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DVANTORA_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j2
