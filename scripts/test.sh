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

source "$root/scripts/lib/wine.sh"
wine_start
trap wine_stop EXIT
step "unit tests, cross-built for 32-bit Windows, under Wine"
ctest --test-dir "$build/i686" -j "$jobs" --output-on-failure --timeout 300
step "unit tests, cross-built for 64-bit Windows, under Wine"
ctest --test-dir "$build/x86_64" -j "$jobs" --output-on-failure --timeout 300
step "plug-in DLLs: exports, imports, version resource, size"
"$root/tests/e2e/check_dlls.sh"
"$root/tests/e2e/run.sh"
step "fuzz targets, about 30 seconds each: every decoder kernel, the marker cut, the request fields"
"$root/scripts/fuzz.sh"
