#!/usr/bin/env bash
# Builds everything into build/: the native tools and tests (build/native), a
# sanitizer build of the tests (build/asan) when asked with --asan, and the
# release layout under build/dist/.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

asan=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    *) echo "usage: $0 [--asan]" >&2; exit 2 ;;
  esac
done

configure_and_build() {  # dir, then cmake options
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "native build"
configure_and_build "$build/native" -DCMAKE_BUILD_TYPE=Release
if [ $asan -eq 1 ]; then
  step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
  configure_and_build "$build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXTARN_SANITIZE=ON
fi

mkdir -p "$build/dist/bin"
cp "$build/native/tools/oxtarn" "$build/dist/bin/oxtarn"
