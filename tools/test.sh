#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the DVD source's
# damaged-disc tests once more under AddressSanitizer, then the whole suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTORA_BUILD_DIR:-$root/build}"
asan="${build}-asan"
bash "$root/tools/build.sh"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

# libdvdread asks for absurd allocations on damaged IFOs and copes with the
# refusal; the sanitizer must refuse them too instead of aborting.
cmake -S "$root" -B "$asan" -G Ninja -DVANTORA_WERROR=ON -DVANTORA_ASAN=ON >/dev/null
cmake --build "$asan" -j2 --target dvd_tests
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  "$asan/bin/dvd_tests" --gtest_brief=1 \
  --gtest_filter='DvdPluginBroken.*:DvdReader.*:DvdAddressTest.*:DvdPluginTitles.*'

ctest --test-dir "$build" --output-on-failure -j2 --timeout 900
