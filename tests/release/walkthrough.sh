#!/usr/bin/env bash
# Runs the README's walkthrough as it stands: the shell block after the line
# that names this script, from the repository's root, with bash -e, so every
# command in it must work as written (after ./scripts/build.sh). Wine uses
# the project's prefix; the walkthrough works in build/try.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"

commands=$(awk '
  /^<!-- tests\/release\/walkthrough\.sh / { armed = 1; next }
  armed && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' "$root/README.md")
if [ -z "$commands" ]; then
  echo "walkthrough: no block after the marker line in README.md" >&2
  exit 1
fi

rm -rf "$build/try"
wine_start
trap wine_stop EXIT

cd "$root"
rc=0
output=$(bash -euo pipefail -c "$commands" 2>&1) || rc=$?
printf '%s\n' "$output"
if [ $rc -ne 0 ]; then
  echo "walkthrough: the README's commands failed (exit $rc)" >&2
  exit 1
fi
# The block's last command says so only when the file came out equal.
if ! grep -qx 'extracted: the same bytes' <<<"$output"; then
  echo "walkthrough: the extracted file was not reported equal" >&2
  exit 1
fi
echo "walkthrough: the README's commands work as written"
