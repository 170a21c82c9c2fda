#!/usr/bin/env bash
# Builds, then packs the release archive build/oxtarn-VERSION.zip in the
# layout of an NSIS installation, so that unpacking it over the NSIS folder
# installs the plug-in:
#   Plugins/{x86-ansi,x86-unicode,amd64-unicode}/oxtarn.dll
#   Include/oxtarn.nsh, oxtarn_lang.nsh (the reason words as sentences)
#   Examples/oxtarn/   the example installers, their payload and picture
#   Docs/oxtarn/       README.md (docs/RELEASE-README.md: the user's guide),
#                      BENCHMARKS.md and its picture, the guide's picture,
#                      LICENSE, CHANGELOG.md (nothing at the NSIS folder's
#                      root, where another package's LICENSE would meet it)
#   Bin/oxtarn.exe     the command for Windows
#   Bin/oxtarn         the command for Linux x86-64, linked statically so that
#                      it runs on any distribution (built in build/static)
# VERSION is the project's version in CMakeLists.txt, as the built command
# reports it. The files carry the time of the last commit rather than that of
# the build. Prints the archive's path.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

# Only what ships: the plug-ins and the commands, no test suites.
setup_and_build_quietly --ship

# The Linux command as one static program: a makensis on any distribution can
# run it through oxtarn.nsh's ${OxtarnPack}, whatever its C library.
static_tool() {
  local dir="$build/static" log
  if ! log=$(configure "$dir" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF "-DCMAKE_EXE_LINKER_FLAGS=-static -s" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target oxtarn 2>&1); then
    printf '%s\n' "$log" >&2
    return 1
  fi
}
static_tool

version=$("$build/native/tools/oxtarn" --version)
version=${version#oxtarn }
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "package: cannot tell the version from \"oxtarn --version\": $version" >&2
  exit 1
fi

stage="$build/release/oxtarn-$version"
archive="$build/oxtarn-$version.zip"
rm -rf "$stage" "$archive"

put() {  # FROM TO: copy one file into the archive's tree
  mkdir -p "$(dirname "$stage/$2")"
  cp "$1" "$stage/$2"
}
for target in "${plugin_targets[@]}"; do
  put "$build/dist/Plugins/$target/oxtarn.dll" "Plugins/$target/oxtarn.dll"
done
put "$root/nsis/Include/oxtarn.nsh" Include/oxtarn.nsh
put "$root/nsis/Include/oxtarn_lang.nsh" Include/oxtarn_lang.nsh
for file in example.nsi example64.nsi embed.nsi localized.nsi payload.txt logo.png; do
  put "$root/examples/$file" "Examples/oxtarn/$file"
done
put "$root/docs/RELEASE-README.md" Docs/oxtarn/README.md
put "$root/BENCHMARKS.md" Docs/oxtarn/BENCHMARKS.md
put "$root/docs/benchmarks.png" Docs/oxtarn/docs/benchmarks.png
put "$root/docs/progress.png" Docs/oxtarn/docs/progress.png
put "$root/LICENSE" Docs/oxtarn/LICENSE
put "$root/CHANGELOG.md" Docs/oxtarn/CHANGELOG.md
put "$build/dist/bin/oxtarn.exe" Bin/oxtarn.exe
put "$build/static/tools/oxtarn" Bin/oxtarn

stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
# -X: no extra Unix attributes; -D: no folder entries. Sorted, so that the
# order does not depend on the file system.
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D "$archive" -@)
echo "$archive"
