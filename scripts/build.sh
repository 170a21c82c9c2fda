#!/usr/bin/env bash
# Builds everything into build/: the native tools and tests (build/native), a
# sanitizer build of the tests (build/asan) when asked with --asan, the
# Windows cross builds (build/i686, build/x86_64: plug-ins, oxtarn.exe, tests
# for Wine), and the release layout under build/dist/ (bin/, Plugins/).
# --ship builds in the same folders only what the release archive holds: the
# three plug-ins and the two commands, no tests.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

asan=0
ship=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    --ship) ship=1 ;;
    *) echo "usage: $0 [--asan] [--ship]" >&2; exit 2 ;;
  esac
done

configure_and_build() {  # dir, the targets that ship (a comma list), then cmake options
  local dir=$1 shipped=$2; shift 2
  configure "$dir" "$@" >/dev/null
  if [ $ship -eq 1 ]; then
    cmake --build "$dir" -j "$jobs" --target ${shipped//,/ }
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

step "native build"
configure_and_build "$build/native" oxtarn -DCMAKE_BUILD_TYPE=Release
if [ $asan -eq 1 ]; then
  step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
  configure_and_build "$build/asan" oxtarn -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXTARN_SANITIZE=ON
fi

step "cross build for 32-bit Windows: x86-ansi and x86-unicode plug-ins, oxtarn.exe"
configure_and_build "$build/i686" oxtarn,oxtarn_plugin_x86_ansi,oxtarn_plugin_x86_unicode \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake"
step "cross build for 64-bit Windows: amd64-unicode plug-in"
configure_and_build "$build/x86_64" oxtarn_plugin_amd64_unicode \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake"

mkdir -p "$build/dist/bin"
cp "$build/native/tools/oxtarn" "$build/dist/bin/oxtarn"
cp "$build/i686/tools/oxtarn.exe" "$build/dist/bin/oxtarn.exe"
# The layout makensis expects of !addplugindir: one folder per target.
for target in "${plugin_targets[@]}"; do
  mkdir -p "$build/dist/Plugins/$target"
  cp "$(plugin_build "$target")/Plugins/$target/oxtarn.dll" "$build/dist/Plugins/$target/oxtarn.dll"
done
