#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit suites
# natively, under the sanitizers and under Wine; the plug-in DLLs' shape; the
# installers compiled by makensis, with round trips through ${OxtarnExtract};
# the release archive, the README's walkthrough and every NSIS example of
# the guide and the README; the fuzz targets. Every
# stage runs even when an earlier one failed; the last line counts them.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --asan

passed=0
failed=0
failed_names=()
skipped_names=()
stage() {  # NAME COMMAND...
  local name=$1; shift
  step "$name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "stage failed: $name" >&2
  fi
}
unit() { ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 300; }

stage "unit tests, native" unit "$build/native"
stage "unit tests, native, under AddressSanitizer and UndefinedBehaviorSanitizer" unit "$build/asan"
stage "the engine's reader and writer threads, native, under ThreadSanitizer: every way out, pipes, every kernel, the digest beside the reads" \
  ctest --test-dir "$build/tsan" -j "$jobs" --output-on-failure --timeout 600 -R 'FaultTest|OxtarnKernelTest|ExtractDigest|EngineDigest|EngineInflate|StandardInput|EveryDigestWhileTheReaderRuns'

source "$root/scripts/lib/wine.sh"
# Runs that stages skip (wine_skip) go here, to be listed at the end.
export OXTARN_SKIPS="$build/skipped.txt"
: >"$OXTARN_SKIPS"
wine_start
trap wine_stop EXIT
if [ "$OXTARN_WINE32" = 1 ]; then
  stage "unit tests, cross-built for 32-bit Windows, under Wine" unit "$build/i686"
else
  skipped_names+=("unit tests, cross-built for 32-bit Windows: $wine32_missing")
fi
stage "unit tests, cross-built for 64-bit Windows, under Wine" unit "$build/x86_64"
stage "plug-in DLLs: exports, imports, version resource, size" "$root/tests/e2e/check_dlls.sh"
stage "installers compiled by makensis, run under Wine" "$root/tests/e2e/run.sh"
stage "replacing an output under Wine: the name never missing while a watcher stands ready to kill the installer, a file in use, /REBOOTOK and a restart" \
  "$root/tests/e2e/replace.sh"
stage "installers with a window under Wine on a virtual display: oxtarn::Extract's progress and outcome" \
  "$root/tests/window/run.sh"
stage "round trips: oxtarn pack, then \${OxtarnExtract} in installers under Wine; oxtarn.exe under Wine" \
  "$root/tests/e2e/roundtrip.sh"
stage "release archive: package.sh, unpacked over a copy of NSIS, its examples built and run under Wine" \
  "$root/tests/release/run.sh"
stage "compile-time packing: the archive's Bin/oxtarn through \${OxtarnPack} in makensis, \${OxtarnExtractChecked} under Wine" \
  "$root/tests/release/embed.sh"
stage "the README's walkthrough, run as written" "$root/tests/release/walkthrough.sh"
stage "the guide's and the README's NSIS examples, built with makensis -WX as shipped and run under Wine: exit code, files written, the stack left as found" \
  "$root/tests/release/guide.sh"
stage "fuzz targets, about 30 seconds each: every decoder kernel, the marker search, the request fields, the engine against the whole-file reference, a call from the stack to the disk" \
  "$root/scripts/fuzz.sh"

echo
[ $failed -eq 0 ] || printf 'failed: %s\n' "${failed_names[@]}" >&2
[ ${#skipped_names[@]} -eq 0 ] || printf 'skipped: %s\n' "${skipped_names[@]}" >&2
[ ! -s "$OXTARN_SKIPS" ] || sed 's/^/skipped inside a stage: /' "$OXTARN_SKIPS" >&2
echo "stages: $passed passed, $failed failed, ${#skipped_names[@]} skipped"
# A skip is for a developer's machine that cannot run a target; in CI it
# would let a target go untested, so there it fails the run.
if [ "${CI:-}" = true ] && { [ ${#skipped_names[@]} -gt 0 ] || [ -s "$OXTARN_SKIPS" ]; }; then
  echo "test: CI=true and something was skipped: every target must run in CI" >&2
  exit 1
fi
[ $failed -eq 0 ]
