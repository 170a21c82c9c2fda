#!/usr/bin/env bash
# Builds and runs every NSIS example of the release guide
# (docs/RELEASE-README.md) and README.md as they stand: each ```nsis block
# carries a comment on the line before it that says whether it is a whole
# script or lines of a Section, the lines it needs around it, the files it
# writes and what they must equal (tests/release/guide_examples.py reads
# them; a block without one fails here). Each example is built with makensis
# (-WX unless its comment says why not) against this tree's plug-ins,
# include and command, for each target, run silently under Wine, and must
# exit as its comment says (0 by default), write what it says, and leave the
# installer's stack as it found it (a result nobody pops fails).
# Each example starts in a folder of its own holding app.bin and cert.der
# (random bytes, the same on every run), logo.png and config.xml
# ("<config>" and "</config>", CR LF). OXTARN_GUIDE_TARGETS limits the
# targets (default: all three). Works in build/release/guide.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=guide

read -r -a targets <<<"${OXTARN_GUIDE_TARGETS:-${plugin_targets[*]}}"
tool="$build/dist/bin/oxtarn"
[ -x "$tool" ] || { echo "guide: no $tool: run ./scripts/build.sh first" >&2; exit 1; }
work="$build/release/guide"
rm -rf "$work"
mkdir -p "$work/examples"
examples=$(python3 "$root/tests/release/guide_examples.py" "$work/examples" \
  "$root/docs/RELEASE-README.md" "$root/README.md")

# The files every example may use.
fixtures="$work/fixtures"
mkdir -p "$fixtures"
python3 -c 'import random, sys
for name, size in (("app.bin", 100000), ("cert.der", 1000)):
    open(sys.argv[1] + "/" + name, "wb").write(random.Random(name).randbytes(size))' "$fixtures"
cp "$root/examples/logo.png" "$fixtures/"
printf '<config>\r\n</config>\r\n' >"$fixtures/config.xml"

wine_start
trap wine_stop EXIT

for example in $examples; do
  { read -r where; read -r expected_exit; read -r wx; } <"$example/meta"
  step "guide: the example at $where"
  for target in "${targets[@]}"; do
    checks_context="$where $target"
    dir="$example/$target"
    mkdir -p "$dir"
    cp "$fixtures"/* "$example/example.nsi" "$dir/"
    if ! (cd "$dir" && PATH="$(dirname "$tool"):$PATH" bash -euo pipefail "$example/prepare.sh") >"$dir/prepare.txt" 2>&1; then
      fail "its sh: lines failed:"$'\n'"$(cat "$dir/prepare.txt")"
      continue
    fi
    options=("-X!addincludedir $root/nsis/Include" "-DOXTARN_TOOL=$tool")
    [ "$wx" = 0 ] || options=(-WX "${options[@]}")
    if ! nsis_compile "$target" "$dir/example.nsi" "$dir/installer.exe" "${options[@]}" 2>"$dir/makensis.txt"; then
      fail "makensis failed:"$'\n'"$(grep -E 'rror|arning' "$dir/makensis.txt" | head -20)"
      continue
    fi
    wine_runs_target "$target" "running $where's $target installer (compiled only)" || continue
    installed="$dir/installed"
    rc=0
    nsis_run_silent "$dir/installer.exe" "/D=$(wine_path "$installed")" || rc=$?
    if [ "$rc" != "$expected_exit" ]; then
      why=
      [ $rc -ne 3 ] || why=" (the stack did not hold the same after the example: a result left unpopped, or a Pop too many)"
      [ $rc -ne 2 ] || why=" (it aborted)"
      fail "the installer exited with $rc$why, expected $expected_exit"
      continue
    fi
    before=$failures
    while IFS=$'\t' read -r name file; do
      [ -n "$name" ] || continue
      if [ ! -f "$installed/$name" ]; then
        fail "it wrote no $name"
      elif ! cmp -s "$dir/$file" "$installed/$name"; then
        fail "its $name is not $file: $(head -c 200 "$installed/$name" | tr -c '[:print:]\n' '.')"
      fi
    done <"$example/writes.txt"
    [ "$failures" -ne "$before" ] ||
      echo "$where $target: exit $rc; wrote $(cut -f1 "$example/writes.txt" | paste -sd, -) as it says"
  done
done
checks_context=

checks_summary "$(wine_skipped "(" ")")"
