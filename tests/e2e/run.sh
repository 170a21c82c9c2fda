#!/usr/bin/env bash
# The plug-in inside real installers: for each target, writes the inputs of
# the table tests/e2e/cases.txt into build/e2e/<target>, makes the installer
# script of the table's rows there, compiles it with makensis, runs the
# installer silently under Wine and checks what each row expects. The table's
# head says how a row is written. The plug-ins come from $OXTARN_PLUGINS
# (default build/dist/Plugins). On a machine that runs no 32-bit programs the
# 32-bit targets' installers are compiled, and their runs skipped with a line
# that says so (wine_runs_target).
#   tests/e2e/run.sh [TARGET...]    (default: x86-ansi x86-unicode amd64-unicode)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=e2e

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${plugin_targets[@]}")
table="$root/tests/e2e/cases.txt"

# The table, one entry per directive line: its row's name, the directive and
# the rest of the line.
row_case=() row_directive=() row_args=()
declare -A case_only=() declared=()
stdin_file=/dev/null

table_error() { echo "$table:$1: $2" >&2; exit 2; }

read_table() {
  local number=0 line name="" directive args file
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    [[ "$line" =~ ^[[:space:]]*([a-z]+)([[:space:]](.*))?$ ]] || table_error $number "not a directive: $line"
    directive=${BASH_REMATCH[1]} args=${BASH_REMATCH[3]}
    file=${args%% *}
    [ "$directive" = case ] || [ -n "$name" ] || table_error $number "$directive before the first case"
    case "$directive" in
      case)
        name=$args
        [[ "$name" =~ ^[A-Za-z0-9_-]+$ ]] || table_error $number "a case name is letters, digits, - and _"
        [ -z "${case_only[$name]+x}" ] || table_error $number "case $name twice"
        case_only[$name]=""
        continue ;;
      only)
        [[ "$args" =~ ^(unicode|32-bit)$ ]] || table_error $number "only unicode or 32-bit"
        case_only[$name]=$args ;;
      text | sparse | random | compressed | concat | symlink | hardlink)
        [ -z "${declared[$file]+x}" ] || table_error $number "$file is declared twice"
        declared[$file]=1 ;;
      stdin) stdin_file=$args ;;
      call | log | expect | same | absent | link) ;;
      *) table_error $number "unknown directive $directive" ;;
    esac
    row_case+=("$name") row_directive+=("$directive") row_args+=("$args")
  done <"$table"
}

applies() {  # CASE: whether the row runs for $target
  case "${case_only[$1]}" in
    "") true ;;
    unicode) [ "$target" != x86-ansi ] ;;
    32-bit) [[ "$target" == x86-* ]] ;;
  esac
}

# The first word of $1 in `first`, the rest (after one space) in `rest`.
split_first() { first=${1%% *}; rest=${1#"$first"}; rest=${rest# }; }

write_inputs() {
  local i first rest
  for i in "${!row_directive[@]}"; do
    split_first "${row_args[$i]}"
    case "${row_directive[$i]}" in
      text)
        # shellcheck disable=SC2059 # the table gives printf formats
        printf -- "$rest" >"$work/$first" ;;
      sparse)
        local size head tail
        read -r size head tail <<<"$rest"
        # shellcheck disable=SC2059
        printf -- "$head" >"$work/$first"
        truncate -s "$size" "$work/$first"
        if [ -n "$tail" ]; then
          # shellcheck disable=SC2059
          printf -- "$tail" | dd of="$work/$first" bs=1 conv=notrunc status=none \
            seek=$(($(stat -c %s "$work/$first") - ${#tail}))
        fi ;;
      symlink) ln -s "$rest" "$work/$first" ;;
      hardlink) ln "$work/$rest" "$work/$first" ;;
      concat)
        local part
        : >"$work/$first"
        for part in $rest; do cat "$work/$part" >>"$work/$first"; done ;;
      random)
        # shellcheck disable=SC2086 # text, tag, size and seed are words
        python3 - "$work/$first" $rest <<'PY'
import base64, random, sys
payload, text, tag, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 7
data = random.Random(seed).randbytes(size)
open(payload, "wb").write(data)
lines = base64.encodebytes(data).replace(b"\n", b"\r\n")
folder = payload.rsplit("/", 1)[0]
open(f"{folder}/{text}", "wb").write(f"head <{tag}>\r\n".encode() + lines + f"</{tag}> tail".encode())
PY
        ;;
      compressed)
        # shellcheck disable=SC2086 # text, tag, format and size are words
        python3 - "$work/$first" $rest <<'PY'
import base64, gzip, random, sys, zlib
payload, text, tag, form, size = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rng = random.Random(11)
data = b"".join(b"line %d of %d\r\n" % (rng.randrange(500), i) for i in range(size // 16))
data = (data + rng.randbytes(4096) + data)[:size]
open(payload, "wb").write(data)
if form == "gzip":
    packed = gzip.compress(data, 9, mtime=0)
else:
    z = zlib.compressobj(9, zlib.DEFLATED, 15 if form == "zlib" else -15)
    packed = z.compress(data) + z.flush()
lines = base64.encodebytes(packed).replace(b"\n", b"\r\n")
folder = payload.rsplit("/", 1)[0]
open(f"{folder}/{text}", "wb").write(f"head <{tag}>\r\n".encode() + lines + f"</{tag}> tail".encode())
PY
        ;;
    esac
  done
}

# The installer script: the call lines of the rows that apply, in order, each
# row with its own ${Log}.
write_script() {
  local i current=""
  cat <<'NSI'
; Made by tests/e2e/run.sh from tests/e2e/cases.txt.
Name "oxtarn end-to-end"
SilentInstall silent
RequestExecutionLevel user
ShowInstDetails nevershow
!include LogicLib.nsh

Var E2ELog
!macro E2ELogLine CASE TEXT
!if ${NSIS_CHAR_SIZE} > 1
  FileWriteUTF16LE $E2ELog "${CASE}: ${TEXT}$\r$\n"
!else
  FileWrite $E2ELog "${CASE}: ${TEXT}$\r$\n"
!endif
!macroend

Section
  FileOpen $E2ELog "${WORK}\e2e.log" w
NSI
  for i in "${!row_directive[@]}"; do
    applies "${row_case[$i]}" || continue
    if [ "${row_case[$i]}" != "$current" ]; then
      [ -z "$current" ] || echo '  !undef Log'
      current=${row_case[$i]}
      printf '\n  ; %s\n  !define Log "!insertmacro E2ELogLine %s"\n' "$current" "$current"
    fi
    [ "${row_directive[$i]}" = call ] && printf '  %s\n' "${row_args[$i]}"
  done
  [ -z "$current" ] || echo '  !undef Log'
  cat <<'NSI'

  !insertmacro E2ELogLine end reached
  FileClose $E2ELog
SectionEnd
NSI
}

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

check_file() {  # ROW DIRECTIVE ARGS
  local row=$1; shift
  local first rest
  split_first "$2"
  local path="$work/$first"
  case "$1" in
    expect)
      local want=${rest// /}
      if [ ! -f "$path" ]; then fail "$row: $first is missing, expected $want"; return; fi
      local got; got=$(hex "$path")
      [ "$got" = "$want" ] || fail "$row: $first holds ${got:0:64}, expected $want" ;;
    same) cmp -s "$path" "$work/$rest" || fail "$row: $first differs from $rest" ;;
    absent) [ ! -e "$path" ] || fail "$row: $first was written" ;;
    link) [ -L "$path" ] && [ "$(readlink "$path")" = "$rest" ] || fail "$row: $first is no longer a link to $rest" ;;
  esac
}

# The log as UTF-8 text without CR.
read_log() {
  [ -f "$work/e2e.log" ] || return 0
  if [ "$target" = x86-ansi ]; then cat "$work/e2e.log"; else iconv -f UTF-16LE -t UTF-8 "$work/e2e.log"; fi | tr -d '\r'
}

# The lines of $1, each in brackets, for a message.
lines() {
  local text=${1%$'\n'}
  if [ -z "$1" ]; then echo nothing; else echo "[${text//$'\n'/] [}]"; fi
}

check_outputs() {
  local i row log
  declare -A want_log=() got_log=()
  log=$(read_log)
  for i in "${!row_directive[@]}"; do
    row=${row_case[$i]}
    applies "$row" || continue
    want_log[$row]=${want_log[$row]-}
    case "${row_directive[$i]}" in
      expect | same | absent | link) check_file "$row" "${row_directive[$i]}" "${row_args[$i]}" ;;
      log) want_log[$row]+="${row_args[$i]}"$'\n' ;;
    esac
  done
  local line name
  while IFS= read -r line; do
    name=${line%%: *}
    if [ -z "$line" ] || [ "$name" = end ]; then continue; fi
    if [ -z "${want_log[$name]+x}" ]; then fail "a log line of no case: $line"; continue; fi
    got_log[$name]+="${line#"$name: "}"$'\n'
  done <<<"$log"
  local got want
  for row in "${!want_log[@]}"; do
    got=${got_log[$row]-} want=${want_log[$row]}
    [ "$got" = "$want" ] || fail "$row: logged $(lines "$got"), expected $(lines "$want")"
  done
  [ "$(tail -n 1 <<<"$log")" = "end: reached" ] || fail "the installer did not log its end"
  local left
  left=$(find "$work" -maxdepth 1 -name '~ox*' -printf '%f ')
  [ -z "$left" ] || fail "temporary files left: $left"
}

read_table
wine_start
trap wine_stop EXIT

for target in "${targets[@]}"; do
  checks_context=$target
  step "end to end: $target installer under Wine"
  work="$build/e2e/$target"
  rm -rf "$work"
  mkdir -p "$work"
  write_inputs
  write_script >"$work/cases.nsi"
  installer="$build/e2e/oxtarn-e2e-$target.exe"
  nsis_compile "$target" "$work/cases.nsi" "$installer" "-DWORK=$(wine_path "$work")" \
    "-X!addincludedir $root/nsis/Include" "-DOXTARN_TOOL=$build/dist/bin/oxtarn"
  wine_runs_target "$target" "running the $target installer (compiled only)" || continue
  start=$(date +%s%N)
  rc=0
  stdin=/dev/null
  [ "$stdin_file" = /dev/null ] || stdin="$work/$stdin_file"
  nsis_run_silent "$installer" <"$stdin" || rc=$?
  [ $rc -eq 0 ] || fail "the installer exited with $rc"
  check_outputs
  echo "e2e $target: the installer ran in $((($(date +%s%N) - start) / 1000000)) ms" >&2
done

checks_summary "for ${targets[*]}$(wine_skipped)"
