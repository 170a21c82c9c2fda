#!/usr/bin/env bash
# Checks the three plug-in DLLs of the release layout with objdump: exactly
# one export, Oxtarn, by name with ordinal 1; imports from KERNEL32.dll only;
# the version resource with the project's version; and the size limit.
#   tests/e2e/check_dlls.sh [PLUGINS-DIR]    (default build/dist/Plugins)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/checks.sh"
checks_name=dll

plugins=${1:-$build/dist/Plugins}
objdump=x86_64-w64-mingw32-objdump  # reads 32- and 64-bit images alike
version=$(sed -n 's/^project(oxtarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# Small enough to sit among NSIS's own plug-ins, vector decoder kernels included.
limit=$((16 * 1024))

for target in x86-ansi x86-unicode amd64-unicode; do
  checks_context=$target
  dll="$plugins/$target/oxtarn.dll"
  if [ ! -f "$dll" ]; then fail "missing: $dll"; continue; fi
  dump=$("$objdump" -p "$dll")

  case "$target" in
    amd64-*) format=pei-x86-64 ;;
    *) format=pei-i386 ;;
  esac
  "$objdump" -f "$dll" | grep -q "file format $format" || fail "not a $format image"

  names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
  addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'Export RVA' || true)
  [ "$names" = "Oxtarn" ] || fail "exports by name: $(echo $names), expected Oxtarn only"
  [ "$addresses" = 1 ] || fail "$addresses exported addresses, expected 1"
  grep -Eq '^Ordinal Base[[:space:]]+1$' <<<"$dump" || fail "ordinal base is not 1"
  grep -Eq '\+base\[ *1\] ' <<<"$dump" || fail "Oxtarn is not ordinal 1"

  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort -u)
  [ "$imports" = "KERNEL32.dll" ] || fail "imports from: $(echo $imports), expected KERNEL32.dll only"

  strings -e l "$dll" | grep -qx "$version" || fail "no version resource with $version"
  strings -e l "$dll" | grep -qx "oxtarn" || fail "no product name in the version resource"

  size=$(stat -c %s "$dll")
  [ "$size" -le "$limit" ] || fail "$size bytes, more than $limit"
  echo "dll $target: $size bytes, export Oxtarn @1, imports KERNEL32.dll" >&2
done

checks_summary "in $plugins"
