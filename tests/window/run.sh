#!/usr/bin/env bash
# oxtarn::Extract in installers with a window, under Wine on a virtual X
# display (Xvfb). Each target's installer (tests/window/progress.nsi) reads
# its input from a pipe this script feeds in steps; after each step the
# watcher (tests/window/watch.cpp, of the installer's bitness) waits, with a
# generous deadline, until the status line shows the new figure. Then the
# details list must end with the call's own line and the script's; a run with
# a wrong digest must leave the reason there, and a run with /QUIET nothing
# (as must, on amd64, one under SetDetailsPrint textonly), and a failing run
# with /QUIETERROR nothing of the call's but its result. With /INFLATE the
# status line adds the inflated size. oxtarn::ExtractEach
# shows the names of both its outputs for the one pass.
# The amd64 run leaves a screenshot of the window mid-extraction in the work
# folder; docs/progress.png, an installer reading a disk file, comes from
# scripts/screenshot.sh.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"

work="$build/tests/window"
caption="oxtarn window test"
step=20480  # input bytes per step: one write into an empty pipe, read in one piece
steps=3

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

# A display of its own, numbered by the server.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

# The input: a block of 60 000 random bytes (seeded) in CR LF lines of 76,
# longer than the steps together, so that the last part comes with the end.
python3 - "$work" <<'PY'
import base64, random, sys
random.seed(18)
payload = bytes(random.getrandbits(8) for _ in range(60000))
text = base64.encodebytes(payload).replace(b"\n", b"\r\n")
open(sys.argv[1] + "/payload.bin", "wb").write(payload)
open(sys.argv[1] + "/input.txt", "wb").write(b"<data>\r\n" + text + b"</data>\r\n<more>QUJD</more>\r\n")
import gzip
text = base64.encodebytes(gzip.compress(payload, mtime=0)).replace(b"\n", b"\r\n")
open(sys.argv[1] + "/gzip-input.txt", "wb").write(b"<data>\r\n" + text + b"</data>\r\n")
PY
input_size=$(stat -c %s "$work/input.txt")
[ "$input_size" -gt $((step * steps)) ] || fail "the input must outgrow the steps"
payload_sha=$(sha256sum "$work/payload.bin" | cut -d' ' -f1)

wine_for() {  # TARGET, then the program and its arguments
  local target=$1; shift
  case "$target" in
    amd64-*) timeout 600 /usr/lib/wine/wine64 "$@" ;;
    *) timeout 600 wine "$@" ;;
  esac
}

watch() {  # TARGET COMMAND [TEXT]
  local target=$1; shift
  local watcher="$build/i686/tests/window/watch.exe"
  [ "${target#amd64}" = "$target" ] || watcher="$build/x86_64/tests/window/watch.exe"
  wine_for "$target" "$watcher" "$caption" "$@"
}

# start RUN TARGET OPTIONS [MAKENSIS-OPTION...]: compiles the installer and
# starts it on a pipe, opened for writing as descriptor 3.
start() {
  local run=$1 target=$2 options=$3
  shift 3
  nsis_compile "$target" "$root/tests/window/progress.nsi" "$work/$run.exe" \
    "-DOPTIONS=$options" "-DOUTPUT=$(wine_path "$work/$run/app.bin")" "$@"
  mkdir "$work/$run"
  mkfifo "$work/$run.feed"
  wine_for "$target" "$work/$run.exe" <"$work/$run.feed" >"$work/$run.log" 2>&1 &
  installer=$!
  pids+=("$installer")
  exec 3>"$work/$run.feed"
}

# finish RUN TARGET: closes the pipe, waits for the installer to say it has
# completed and keeps the details list's lines in $work/RUN.details, then
# closes the window.
finish() {
  local run=$1 target=$2
  exec 3>&-
  # The watcher writes lines the Windows way, CR LF.
  watch "$target" details Completed | tr -d '\r' >"$work/$run.details" ||
    fail "$run: $(cat "$work/$run.details")"
  watch "$target" close
  wait "$installer" || fail "$run: the installer exited with $?"
}

expect_details() {  # RUN LINE...: the lines before the installer's own last
  local run=$1; shift
  printf '%s\n' "$@" Completed | diff -u - "$work/$run.details" || fail "$run: the details list differs"
}

# OXTARN_WINDOW_TARGETS picks some targets (the default is all three).
for target in ${OXTARN_WINDOW_TARGETS:-amd64-unicode x86-unicode x86-ansi}; do
  wine_runs_target "$target" "the window tests of $target" || continue
  lead="Extract: "
  options=""
  if [ "$target" != amd64-unicode ]; then
    # The lead for a translated installer, through the A or W text calls.
    lead="Entpacken: "
    options="\"/TEXT=$lead\""
  fi

  run="progress-$target"
  start "$run" "$target" "$options"
  for k in $(seq "$steps"); do
    # The line changes at most ten times a second: let that time pass since
    # the last figure was seen, so the next one is due when its bytes come.
    [ "$k" -eq 1 ] || sleep 0.2
    dd if="$work/input.txt" bs="$step" skip=$((k - 1)) count=1 status=none >&3
    want="${lead}app.bin... $((k * step / 1024)) KB"
    watch "$target" status "$want" || fail "$run: step $k"
    echo "$target: the status line read \"$want\""
    if [ "$k" -eq 2 ] && [ "$target" = amd64-unicode ]; then
      # The window alone: the empty screen around it cropped away.
      sleep 1  # for the picture only: the box is found before it is drawn
    xwd -silent -root -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmcrop 2>/dev/null |
        pnmtopng >"$work/progress.png"
    fi
  done
  dd if="$work/input.txt" bs="$step" skip="$steps" status=none >&3
  finish "$run" "$target"
  expect_details "$run" before "${lead}app.bin" "result: ok"
  [ "$(sha256sum <"$work/$run/app.bin" | cut -d' ' -f1)" = "$payload_sha" ] || fail "$run: the output differs"

  # /INFLATE: the line adds the bytes inflated so far, none before the
  # first piece has been read.
  run="inflate-$target"
  start "$run" "$target" "$options /INFLATE"
  dd if="$work/gzip-input.txt" bs="$step" count=1 status=none >&3
  want="${lead}app.bin... $((step / 1024)) KB (0 KB)"
  watch "$target" status "$want" || fail "$run: the first step"
  echo "$target: the status line read \"$want\""
  dd if="$work/gzip-input.txt" bs="$step" skip=1 status=none >&3
  finish "$run" "$target"
  expect_details "$run" before "${lead}app.bin" "result: ok"
  [ "$(sha256sum <"$work/$run/app.bin" | cut -d' ' -f1)" = "$payload_sha" ] || fail "$run: the output differs"

  run="digest-$target"
  zeros=$(printf '0%.0s' $(seq 64))
  start "$run" "$target" "/SHA256=$zeros"
  cat "$work/input.txt" >&3
  finish "$run" "$target"
  # The reason as Extract pushed it, whatever its words: a digest's.
  reason=$(sed -n 2p "$work/$run.details")
  [ "${reason#error: digest: }" != "$reason" ] || fail "$run: not a digest's reason: $reason"
  expect_details "$run" before "$reason" "result: $reason"
  [ ! -e "$work/$run/app.bin" ] || fail "$run: an output was left"

  # /QUIETERROR: the reason goes to the script alone.
  run="quieterror-$target"
  start "$run" "$target" "/QUIETERROR /SHA256=$zeros"
  cat "$work/input.txt" >&3
  finish "$run" "$target"
  expect_details "$run" before "result: $reason"

  run="quiet-$target"
  start "$run" "$target" "/QUIET"
  cat "$work/input.txt" >&3
  finish "$run" "$target"
  expect_details "$run" before "result: ok"
  [ "$(sha256sum <"$work/$run/app.bin" | cut -d' ' -f1)" = "$payload_sha" ] || fail "$run: the output differs"
  if [ "$target" = amd64-unicode ]; then
    # SetDetailsPrint textonly keeps the call's line out of the list.
    run="textonly-$target"
    start "$run" "$target" "" -DDETAILS=textonly
    cat "$work/input.txt" >&3
    finish "$run" "$target"
    expect_details "$run" before "result: ok"
  fi

  run="each-$target"
  start "$run" "$target" "$options" "-DEACH=$(wine_path "$work/$run/more.bin")"
  dd if="$work/input.txt" bs="$step" count=1 status=none >&3
  want="${lead}app.bin, more.bin... $((step / 1024)) KB"
  watch "$target" status "$want" || fail "$run: the first step"
  echo "$target: the status line read \"$want\""
  dd if="$work/input.txt" bs="$step" skip=1 status=none >&3
  finish "$run" "$target"
  expect_details "$run" before "${lead}app.bin, more.bin" "result: ok"
  [ "$(sha256sum <"$work/$run/app.bin" | cut -d' ' -f1)" = "$payload_sha" ] || fail "$run: the output differs"
  [ "$(cat "$work/$run/more.bin")" = ABC ] || fail "$run: the second output differs"
  echo "$target: progress (plain and inflating), the digest's reason, /QUIET, SetDetailsPrint and ExtractEach as expected"
done
# ${OxtarnExtractWith} "/RETRY" on an output another program holds open
# (tests/e2e/holder.cpp): silent, the installer gives up at once with
# in-use; with a window it asks Retry/Cancel naming the file, in
# oxtarn_lang.nsh's words (amd64: Retry after the holder lets go replaces the
# file; the box is left as build/tests/window/retry.png) or in NSIS's own
# for File (x86: Cancel keeps the result).
retry_input="$work/retry-input.txt"
printf '<data>QUJD</data>\r\n' >"$retry_input"
holder_for() {  # TARGET
  if [ "${1#amd64}" = "$1" ]; then echo "$build/i686/tests/e2e/holder.exe"; else echo "$build/x86_64/tests/e2e/holder.exe"; fi
}
hold() {  # TARGET FILE
  rm -f "$work/ready" "$work/release"
  wine_for "$1" "$(holder_for "$1")" "$(wine_path "$2")" "$(wine_path "$work/ready")" "$(wine_path "$work/release")" &
  holder=$!
  pids+=("$holder")
  for _ in $(seq 3000); do
    [ -e "$work/ready" ] && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.02
  done
  fail "the holder never held $2"
}
let_go() { touch "$work/release"; wait "$holder" || fail "the holder failed"; }
retry_build() {  # RUN TARGET [MAKENSIS-OPTION...]
  local run=$1 target=$2
  shift 2
  mkdir -p "$work/$run"
  printf old >"$work/$run/held.bin"
  nsis_compile "$target" "$root/tests/window/retry.nsi" "$work/$run.exe" "-X!addincludedir $root/nsis/Include" \
    "-DINPUT=$(wine_path "$retry_input")" "-DOUTPUT=$(wine_path "$work/$run/held.bin")" \
    "-DLOG=$(wine_path "$work/$run/log.txt")" "$@"
}
for target in ${OXTARN_WINDOW_TARGETS:-amd64-unicode x86-unicode}; do
  wine_runs_target "$target" "the retry tests of $target" || continue
  caption="oxtarn retry test"
  held_name=$(wine_path "$work/retry-silent-$target/held.bin")
  run="retry-silent-$target"
  retry_build "$run" "$target" -DLANG
  hold "$target" "$work/$run/held.bin"
  wine_for "$target" "$work/$run.exe" /S || fail "$run: the installer exited with $?"
  let_go
  [[ "$(cat "$work/$run/log.txt")" == "error: in-use: "*"$held_name"* ]] || fail "$run: said $(cat "$work/$run/log.txt")"
  [ "$(cat "$work/$run/held.bin")" = old ] || fail "$run: the held file changed"

  run="retry-$target"
  held_name=$(wine_path "$work/$run/held.bin")
  if [ "$target" = amd64-unicode ]; then
    retry_build "$run" "$target" -DLANG
    question="The file $held_name is in use by another program."
  else
    retry_build "$run" "$target"
    question="Error opening file for writing: "
  fi
  hold "$target" "$work/$run/held.bin"
  wine_for "$target" "$work/$run.exe" >"$work/$run.log" 2>&1 &
  installer=$!
  pids+=("$installer")
  watch "$target" ask "$held_name" | tr -d '\r' >"$work/$run.asked" || fail "$run: no question naming the file"
  grep -qF "$question" "$work/$run.asked" || fail "$run: asked otherwise: $(cat "$work/$run.asked")"
  if [ "$target" = amd64-unicode ]; then
    # The box alone, by its X window: a capture of the root shows the
    # installer's window over it (no window manager raises it).
    sleep 1  # for the picture only: the box is found before it is drawn
    box=$(xwininfo -root -tree -display "$DISPLAY" | awk -v title="\"$caption\":" '$2 " " $3 " " $4 == title {print $1; exit}')
    xwd -silent -id "$box" -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$work/retry.png"
    let_go
    watch "$target" answer retry || fail "$run: no Retry button"
  else
    watch "$target" answer cancel || fail "$run: no Cancel button"
  fi
  watch "$target" details Completed | tr -d '\r' >"$work/$run.details" || fail "$run: $(cat "$work/$run.details")"
  watch "$target" close
  wait "$installer" || fail "$run: the installer exited with $?"
  if [ "$target" = amd64-unicode ]; then
    # The first try's line, then the second's.
    said=$(sed -n 1p "$work/$run.details")
    [[ "$said" == "error: in-use: "*"$held_name"* ]] || fail "$run: the first try said $said"
    expect_details "$run" "$said" "Extract: held.bin" "result: ok"
    [ "$(cat "$work/$run/held.bin")" = ABC ] || fail "$run: Retry did not replace the file"
  else
    let_go
    said=$(cat "$work/$run/log.txt")
    [[ "$said" == "error: in-use: "*"$held_name"* ]] || fail "$run: said $said"
    expect_details "$run" "$said" "result: $said"
    [ "$(cat "$work/$run/held.bin")" = old ] || fail "$run: the held file changed"
  fi
  echo "$target: /RETRY asked \"$(head -c 60 "$work/$run.asked")...\"; silent, it gave up with in-use"
done
echo "window tests passed$(wine_skipped)"
