#!/usr/bin/env bash
# Runs the README's walkthrough as it stands: the shell block after the line
# that names this script, from the repository's root, with bash -e, so every
# command in it must work as written (after ./scripts/build.sh). Wine uses
# the project's prefix; the walkthrough works in build/try. On a machine that
# runs no 32-bit programs the commands stop before the `wine` line that runs
# the (32-bit) installer, and a line says that the rest is skipped.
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

# The walkthrough's installer is the NSIS default, a 32-bit one: where those
# cannot run, its commands run up to the one that starts it under Wine.
installer=$(awk '/^wine /{ print $2; exit }' <<<"$commands")
compiled_only=0
if ! wine_runs_target x86-unicode "the README walkthrough from its \`wine\` line on (its installer is built, not run)"; then
  commands=$(awk '/^wine /{ exit } { print }' <<<"$commands")
  compiled_only=1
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
if [ $compiled_only = 1 ]; then
  if [ -z "$installer" ] || [ ! -f "$installer" ]; then
    echo "walkthrough: the README's commands did not build ${installer:-an installer run by a \`wine\` line}" >&2
    exit 1
  fi
  echo "walkthrough: the README's commands up to the installer's run work as written; they built $installer$(wine_skipped)"
  exit 0
fi
# The block's last command says so only when the file came out equal.
if ! grep -qx 'extracted: the same bytes' <<<"$output"; then
  echo "walkthrough: the extracted file was not reported equal" >&2
  exit 1
fi
echo "walkthrough: the README's commands work as written"
