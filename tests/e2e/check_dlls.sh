#!/usr/bin/env bash
# Checks the three plug-in DLLs of the release layout with objdump: exactly
# three exports, Oxtarn with ordinal 1, Extract with ordinal 2 and ExtractEach
# with ordinal 3, all by name;
# imports from KERNEL32.dll only; the version resource with the project's
# version; and the size limit.
#   tests/e2e/check_dlls.sh [PLUGINS-DIR]    (default build/dist/Plugins)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/checks.sh"
checks_name=dll

plugins=${1:-$build/dist/Plugins}
objdump=x86_64-w64-mingw32-objdump  # reads 32- and 64-bit images alike
version=$(sed -n 's/^project(oxtarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# Small enough to sit among NSIS's own plug-ins (6.5 to 150 KiB, median about
# 11.5), with the engine, the three exports, SHA-256, the vector decoder
# kernels, the XML scan and the UTF-16 reading, and room to grow: inside an
# installer the DLL is compressed with everything else.
limit=$((64 * 1024))
# The exports, "ORDINAL NAME" a line by ordinal: scripts that call a function
# by ordinal keep working only while these stay as they are.
exports="1 Oxtarn
2 Extract
3 ExtractEach"

for target in "${plugin_targets[@]}"; do
  checks_context=$target
  dll="$plugins/$target/oxtarn.dll"
  if [ ! -f "$dll" ]; then fail "missing: $dll"; continue; fi
  dump=$("$objdump" -p "$dll")

  case "$target" in
    amd64-*) format=pei-x86-64 ;;
    *) format=pei-i386 ;;
  esac
  "$objdump" -f "$dll" | grep -q "file format $format" || fail "not a $format image"

  # The name table gives each name's index into the address table; the
  # ordinal is that index plus the table's base.
  base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)$/\1/p' <<<"$dump")
  named=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
    while read -r index name; do echo "$((${base:-0} + index)) $name"; done | sort -n)
  addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'RVA' || true)
  [ "$named" = "$exports" ] || fail "exports by name: [$(echo $named)], expected [$(echo $exports)] (ordinal name)"
  expected=$(wc -l <<<"$exports")
  [ "$addresses" = "$expected" ] || fail "$addresses exported addresses, expected $expected: none without a name"

  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort -u)
  [ "$imports" = "KERNEL32.dll" ] || fail "imports from: $(echo $imports), expected KERNEL32.dll only"

  strings -e l "$dll" | grep -qx "$version" || fail "no version resource with $version"
  strings -e l "$dll" | grep -qx "oxtarn" || fail "no product name in the version resource"

  # Every vector kernel is linked into every DLL (cpuid picks one; 32-bit
  # code runs them too): SSSE3 (pshufb on xmm), AVX2 (vpshufb on ymm),
  # AVX-512 (vpermb on zmm) and SHA-256 with the SHA extensions.
  code=$("$objdump" -d "$dll")
  grep -q 'pshufb.*%xmm' <<<"$code" || fail "no SSSE3 decoder kernel (pshufb)"
  grep -q 'vpshufb.*%ymm' <<<"$code" || fail "no AVX2 decoder kernel (vpshufb on ymm)"
  grep -q 'vpermb.*%zmm' <<<"$code" || fail "no AVX-512 decoder kernel (vpermb on zmm)"
  grep -q sha256rnds2 <<<"$code" || fail "no SHA extensions kernel (sha256rnds2)"

  size=$(stat -c %s "$dll")
  [ "$size" -le "$limit" ] || fail "$size bytes, more than $limit"
  echo "dll $target: $size bytes, exports Oxtarn @1, Extract @2 and ExtractEach @3, imports KERNEL32.dll" >&2
done

checks_summary "in $plugins"
