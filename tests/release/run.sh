#!/usr/bin/env bash
# Tests the release archive as a user gets it: ./scripts/package.sh makes it,
# then it must hold exactly the NSIS layout, carry the project's version in
# its name, its DLLs, its oxtarn.exe and its oxtarn (a static Linux program),
# and install the plug-in by being unpacked over a copy of the NSIS folder:
# there makensis builds the archive's example installers with nothing but
# NSISDIR pointing at the copy, and each installer, run under Wine, extracts
# the picture. The unpacked archive also works through makensis
# -X!addplugindir and -X!addincludedir.
# An example built with a payload that lacks its block fails as it says.
# On a machine that runs no 32-bit programs the 32-bit installers and
# Bin/oxtarn.exe are not run (a line says so for each), and the broken
# example is built as a 64-bit installer.
# Works in build/release/test.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=release

archive=$("$root/scripts/package.sh")
version=$("$build/native/tools/oxtarn" --version)
version=${version#oxtarn }
cmake_version=$(sed -n 's/^project(oxtarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$version" = "$cmake_version" ] || fail "oxtarn --version says $version, CMakeLists.txt $cmake_version"
[ "$(basename "$archive")" = "oxtarn-$cmake_version.zip" ] || fail "the archive is $(basename "$archive")"
echo "$(basename "$archive"): $(stat -c %s "$archive") bytes"

step "release: the archive's files"
expected="Bin/oxtarn
Bin/oxtarn.exe
Docs/oxtarn/BENCHMARKS.md
Docs/oxtarn/CHANGELOG.md
Docs/oxtarn/LICENSE
Docs/oxtarn/README.md
Docs/oxtarn/docs/benchmarks.png
Docs/oxtarn/docs/progress.png
Examples/oxtarn/embed.nsi
Examples/oxtarn/example.nsi
Examples/oxtarn/example64.nsi
Examples/oxtarn/localized.nsi
Examples/oxtarn/logo.png
Examples/oxtarn/payload.txt
Include/oxtarn.nsh
Include/oxtarn_lang.nsh
Plugins/amd64-unicode/oxtarn.dll
Plugins/x86-ansi/oxtarn.dll
Plugins/x86-unicode/oxtarn.dll"
listing=$(unzip -Z1 "$archive" | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "the archive holds:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"

work="$build/release/test"
rm -rf "$work"
mkdir -p "$work/unpacked"
unzip -q "$archive" -d "$work/unpacked"
unpacked="$work/unpacked"
cmp -s "$unpacked/Examples/oxtarn/logo.png" "$root/examples/logo.png" || fail "Examples/oxtarn/logo.png is not examples/logo.png"
cmp -s "$unpacked/Docs/oxtarn/README.md" "$root/docs/RELEASE-README.md" || fail "Docs/oxtarn/README.md is not docs/RELEASE-README.md"
# The include names the release it belongs to, as the DLLs' version resource does.
grep -qx "!define OXTARN_VERSION \"$cmake_version\"" "$unpacked/Include/oxtarn.nsh" ||
  fail "Include/oxtarn.nsh does not define OXTARN_VERSION \"$cmake_version\": $(grep OXTARN_VERSION "$unpacked/Include/oxtarn.nsh" | head -1)"
grep -q "^## $cmake_version\$" "$unpacked/Docs/oxtarn/CHANGELOG.md" || fail "Docs/oxtarn/CHANGELOG.md has no \"## $cmake_version\" section"

# The Linux command must run on any distribution: no program interpreter, so
# no shared C library of a particular version.
got=$("$unpacked/Bin/oxtarn" --version) || true
[ "$got" = "oxtarn $version" ] || fail "Bin/oxtarn --version says \"$got\", expected \"oxtarn $version\""
if readelf -lW "$unpacked/Bin/oxtarn" | grep -q 'program interpreter'; then
  fail "Bin/oxtarn is linked dynamically: $(readelf -lW "$unpacked/Bin/oxtarn" | grep -o 'interpreter: [^]]*')"
fi
"$root/tests/e2e/check_dlls.sh" "$unpacked/Plugins" || fail "the archive's DLLs fail their checks"

wine_start
trap wine_stop EXIT

if wine_runs_32bit "Bin/oxtarn.exe --version (a 32-bit program)"; then
  got=$(wine_run "$unpacked/Bin/oxtarn.exe" --version | tr -d '\r') || true
  [ "$got" = "oxtarn $version" ] || fail "Bin/oxtarn.exe --version says \"$got\", expected \"oxtarn $version\""
fi

# run_example NAME INSTALLER TARGET: runs it into $work/NAME and compares the
# picture, where this machine runs TARGET's installers
run_example() {
  local installed="$work/$1" rc=0
  wine_runs_target "$3" "running $1 (compiled only)" || return 0
  nsis_run_silent "$2" "/D=$(wine_path "$installed")" || rc=$?
  if [ $rc -eq 0 ] && cmp -s "$root/examples/logo.png" "$installed/logo.png"; then
    echo "$1: the installer extracted logo.png, equal to the original"
  else
    fail "$1: the installer exited with $rc, and $installed/logo.png is not the original"
  fi
}

step "release: the archive unpacked over a copy of the NSIS folder; its examples built there and run under Wine"
nsisdir="$work/nsis"
cp -r /usr/share/nsis "$nsisdir"
unzip -q -o "$archive" -d "$nsisdir"
examples="$nsisdir/Examples/oxtarn"
for run in example.nsi:x86-unicode example.nsi:x86-ansi example64.nsi:amd64-unicode; do
  script=${run%%:*} target=${run#*:}
  installer="$work/${script%.nsi}-$target.exe"
  options=()
  # The plain script builds the NSIS default (x86-unicode) or its own target.
  [ "$target" = x86-ansi ] && options=("-XUnicode false")
  if NSISDIR="$nsisdir" makensis -V2 "${options[@]}" "$examples/$script" "-XOutFile $installer" >&2; then
    run_example "nsisdir-$target" "$installer" "$target"
  else
    fail "$target: makensis could not build Examples/oxtarn/$script with NSISDIR=$nsisdir"
  fi
done

step "release: the archive's example built with makensis -X!addplugindir and -X!addincludedir"
installer="$work/example-addplugindir.exe"
if makensis -V2 "-X!addplugindir /x86-unicode $unpacked/Plugins/x86-unicode" \
  "-X!addincludedir $unpacked/Include" "$unpacked/Examples/oxtarn/example.nsi" "-XOutFile $installer" >&2; then
  run_example addplugindir "$installer" x86-unicode
else
  fail "makensis could not build the unpacked Examples/oxtarn/example.nsi"
fi

# The 32-bit default where it runs, else the same script as a 64-bit installer.
broken_target=x86-unicode
[ "$OXTARN_WINE32" = 1 ] || broken_target=amd64-unicode
step "release: the example ($broken_target) with a payload that has no <logo> block stops with exit code 2"
mkdir -p "$work/broken"
cp "$unpacked/Examples/oxtarn/example.nsi" "$work/broken/"
"$build/dist/bin/oxtarn" pack --tag other -o "$work/broken/payload.txt" "$root/examples/logo.png"
installer="$work/example-broken.exe"
nsis_compile "$broken_target" "$work/broken/example.nsi" "$installer" "-X!addincludedir $unpacked/Include"
rc=0
nsis_run_silent "$installer" "/D=$(wine_path "$work/broken-installed")" || rc=$?
[ $rc -eq 2 ] || fail "the installer without a <logo> block exited with $rc, expected 2"
[ ! -e "$work/broken-installed/logo.png" ] || fail "the installer without a <logo> block wrote logo.png"
[ $rc -ne 2 ] || echo "broken payload: the installer stopped with exit code 2 and wrote no logo.png"

checks_summary "$(wine_skipped "(" ")")"
