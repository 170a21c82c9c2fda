#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --asan

step "unit tests, native"
ctest --test-dir "$build/native" -j "$jobs" --output-on-failure --timeout 300
step "unit tests, native, under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir "$build/asan" -j "$jobs" --output-on-failure --timeout 300
step "fuzz targets, about 30 seconds each: every decoder kernel, the marker cut, the request fields"
"$root/scripts/fuzz.sh"
