#!/usr/bin/env bash
# Replacing an output under Wine, in installers of every target (tests/e2e/
# replace.nsi), with the plug-ins of $OXTARN_PLUGINS (default build/dist/Plugins):
# - The swap: an installer replaces out.bin $swaps times while a native
#   watcher (inotify on the folder, so that no moment is missed) kills it the
#   moment the name out.bin is taken away, deleted or renamed from. The name
#   must never go; out.bin then holds the last payload's bytes, every call
#   said ok, and no temporary file is left.
# - A file in use: tests/e2e/holder.cpp holds the output open without delete
#   sharing. Extract says "error: in-use: ..." and the old bytes stay; a hold
#   that ends after 300 ms is waited out; with /REBOOTOK the call says ok, the
#   reboot flag is set, the new file waits beside the old one, and a restart
#   of the prefix (wineboot -r) puts it in place. With /IFDIFF an output
#   held open that already holds the payload gives ok, no reboot flag, and
#   keeps its time.
# - The same for oxtarn::ExtractEach, two outputs and the stripped input in
#   one call: with the second output held, the first is replaced and the
#   result names it (a set of renames is no atomic step), the input is left
#   unstripped; with the input held, both outputs are replaced and the
#   result says it was not stripped; with /REBOOTOK the held output waits
#   for the restart while the other and the stripped input are in place.
#   tests/e2e/replace.sh [TARGET...]    (default: all three)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=replace

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${plugin_targets[@]}")
swaps=20

# FILE SEED SIZE: FILE.bin gets SIZE pseudo-random bytes, FILE a <data> block of them.
payload() {
  python3 - "$@" <<'PY'
import base64, random, sys
path, seed, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = random.Random(seed).randbytes(size)
open(path + ".bin", "wb").write(data)
open(path, "wb").write(b"<data>\r\n" + base64.encodebytes(data).replace(b"\n", b"\r\n") + b"</data>\r\n")
PY
}

# The installer's command line, started so that its process is the one that
# runs the installer (no shell in between), for the watcher to kill.
installer_command() {  # TARGET INSTALLER
  if [ "$OXTARN_WINE32" = 0 ] || [ "${1#amd64}" != "$1" ]; then
    command=(env "WINELOADER=$wine64_loader" "$wine64_loader" "$2" /S)
  else
    command=("$(type -P wine)" "$2" /S)
  fi
}

# Runs the command after it, killing it the moment FOLDER/NAME is deleted or
# renamed away; prints "name missing" then and exits 1.
watch_name() {  # FOLDER NAME COMMAND...
  python3 - "$@" <<'PY'
import ctypes, os, select, signal, struct, subprocess, sys
folder, name, command = sys.argv[1], sys.argv[2].encode(), sys.argv[3:]
IN_DELETE, IN_MOVED_FROM = 0x200, 0x40
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_DELETE | IN_MOVED_FROM) < 0:
    sys.exit("watcher: inotify: " + os.strerror(ctypes.get_errno()))
child = subprocess.Popen(command, stdin=subprocess.DEVNULL)

def name_went():
    try:
        events = os.read(fd, 65536)
    except BlockingIOError:
        return False
    at = 0
    while at < len(events):
        _, mask, _, length = struct.unpack_from("iIII", events, at)
        went = events[at + 16:at + 16 + length].rstrip(b"\0")
        at += 16 + length
        if went == name and mask & (IN_DELETE | IN_MOVED_FROM):
            return True
    return False

missing = False
while child.poll() is None and not missing:
    select.select([fd], [], [], 0.05)
    missing = name_went()
if missing:
    child.send_signal(signal.SIGKILL)
child.wait()
missing = missing or name_went()
if missing:
    print("name missing")
sys.exit(1 if missing else child.returncode)
PY
}

log_of() { tr -d '\r' <"$work/log.txt" 2>/dev/null || true; }
temporaries() { find "$work" -maxdepth 1 -name '~ox*' -printf '%f ' | sed 's/ $//'; }

swap_test() {
  payload "$work/payload0.txt" 1 300000
  payload "$work/payload1.txt" 2 200000
  cp "$work/payload0.txt.bin" "$work/out.bin"
  nsis_compile "$target" "$root/tests/e2e/replace.nsi" "$work/swap.exe" "-DWORK=$(wine_path "$work")" \
    "-X!addincludedir $root/nsis/Include" "-DSWAPS=$swaps"
  installer_command "$target" "$work/swap.exe"
  local said
  said=$(watch_name "$work" out.bin "${command[@]}") || fail "swap: the installer was killed or failed: $said"
  [ -f "$work/out.bin" ] || fail "swap: out.bin is missing"
  cmp -s "$work/out.bin" "$work/payload1.txt.bin" || fail "swap: out.bin does not hold the last payload"
  local oks
  oks=$(log_of | grep -cx ok || true)
  [ "$oks" = "$swaps" ] || fail "swap: $oks of $swaps calls said ok: $(log_of | grep -vx ok | head -1)"
  [ -z "$(temporaries)" ] || fail "swap: temporary files left: $(temporaries)"
}

# Starts the holder on FILE (RELEASE: a file name or milliseconds) and waits
# until it holds the file.
hold() {  # FILE RELEASE
  rm -f "$work/ready" "$work/release"
  wine "$holder" "$(wine_path "$1")" "$(wine_path "$work/ready")" "$2" &
  holder_pid=$!
  local i
  for ((i = 0; i < 3000; i++)); do
    [ -e "$work/ready" ] && return 0
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.02
  done
  fail "the holder never held $1"
  return 1
}

let_go() { touch "$work/release"; wait "$holder_pid" || fail "the holder failed"; }

in_use_run() {  # NAME OUTPUT [OPTIONS]
  nsis_compile "$target" "$root/tests/e2e/replace.nsi" "$work/$1.exe" "-DWORK=$(wine_path "$work")" \
    "-X!addincludedir $root/nsis/Include" "-DOUTPUT=$2" ${3:+"-DOPTIONS=$3"}
  rm -f "$work/log.txt"
  nsis_run_silent "$work/$1.exe" </dev/null || fail "$1: the installer exited with $?"
}

# NAME: NAME.txt holds an <app> and a <cert> block of pseudo-random bytes,
# whose bytes go to NAME-app.new and NAME-cert.new; NAME-app.bin and
# NAME-cert.bin hold "old"; NAME.original is a copy of NAME.txt, and
# NAME.stripped is NAME.txt as /STRIP leaves it.
each_inputs() {
  python3 - "$work/$1" <<'PY'
import base64, random, sys
name = sys.argv[1]
text = b""
for tag, seed in ((b"app", 4), (b"cert", 5)):
    data = random.Random(seed).randbytes(50000)
    open(name + "-" + tag.decode() + ".new", "wb").write(data)
    open(name + "-" + tag.decode() + ".bin", "wb").write(b"old")
    text += b"<" + tag + b">\r\n" + base64.encodebytes(data).replace(b"\n", b"\r\n") + b"</" + tag + b">\r\n"
open(name + ".txt", "wb").write(text)
open(name + ".original", "wb").write(text)
open(name + ".stripped", "wb").write(b"<app></app>\r\n<cert></cert>\r\n")
PY
}

each_run() {  # NAME OPTIONS
  nsis_compile "$target" "$root/tests/e2e/replace.nsi" "$work/$1.exe" "-DWORK=$(wine_path "$work")" \
    "-X!addincludedir $root/nsis/Include" "-DEACH=$1" "-DOPTIONS=$2"
  rm -f "$work/log.txt"
  nsis_run_silent "$work/$1.exe" </dev/null || fail "$1: the installer exited with $?"
}

same() { cmp -s "$work/$1" "$work/$2"; }

in_use_tests() {
  payload "$work/payload.txt" 3 100000
  printf old >"$work/held.bin"
  printf old >"$work/brief.bin"
  printf old >"$work/reboot.bin"

  hold "$work/held.bin" "$work/release" || return 0
  in_use_run held held.bin
  let_go
  [[ "$(log_of | head -1)" == "error: in-use: "* ]] || fail "held: said $(log_of | head -1), not error: in-use"
  [ "$(cat "$work/held.bin")" = old ] || fail "held: the old bytes are gone"
  [ -z "$(temporaries)" ] || fail "held: temporary files left: $(temporaries)"

  if_diff_tests || return 0

  hold "$work/brief.bin" 300 || return 0
  in_use_run brief brief.bin
  wait "$holder_pid" || fail "the holder failed"
  [ "$(log_of | head -1)" = ok ] || fail "brief hold: said $(log_of | head -1), not ok"
  cmp -s "$work/brief.bin" "$work/payload.txt.bin" || fail "brief hold: not the new bytes"

  each_in_use_tests || return 0

  hold "$work/reboot.bin" "$work/release" || return 0
  in_use_run reboot reboot.bin /REBOOTOK
  let_go
  [ "$(log_of | tr '\n' '|')" = "ok|reboot flag set|" ] || fail "reboot: logged $(log_of | tr '\n' '|')"
  [ "$(cat "$work/reboot.bin")" = old ] || fail "reboot: replaced before the restart"
  [ -n "$(temporaries)" ] || fail "reboot: no new file waits beside the old one"

  each_inputs each-reboot
  hold "$work/each-reboot-cert.bin" "$work/release" || return 0
  each_run each-reboot "/STRIP /REBOOTOK"
  let_go
  [ "$(log_of | tr '\n' '|')" = "ok|reboot flag set|" ] || fail "each-reboot: logged $(log_of | tr '\n' '|')"
  same each-reboot-app.bin each-reboot-app.new || fail "each-reboot: the output not held was not replaced at once"
  same each-reboot.txt each-reboot.stripped || fail "each-reboot: the input was not stripped at once"
  [ "$(cat "$work/each-reboot-cert.bin")" = old ] || fail "each-reboot: the held output replaced before the restart"

  # A restart of the prefix carries out the renames left for it.
  wineboot -r </dev/null >/dev/null 2>&1 || fail "wineboot -r failed"
  cmp -s "$work/reboot.bin" "$work/payload.txt.bin" || fail "reboot: the restart did not put the new file in place"
  same each-reboot-cert.bin each-reboot-cert.new || fail "each-reboot: the restart did not put the held output in place"
  [ -z "$(temporaries)" ] || fail "reboot: temporary files left after the restart: $(temporaries)"
}

# /IFDIFF over a held output that already holds the payload: ok, no reboot
# flag, the old file's time kept, nothing left beside it; with the digest
# given too, which decides before the block is decoded. A held output that
# differs is refused as without /IFDIFF.
if_diff_tests() {
  local digest run old
  digest=$(sha256sum "$work/payload.txt.bin" | cut -c1-64)
  old=$(date -d '2001-02-03 04:05:06' +%s)
  for run in same same-digest; do
    cp "$work/payload.txt.bin" "$work/held-$run.bin"
    touch -d @"$old" "$work/held-$run.bin"
    hold "$work/held-$run.bin" "$work/release" || return 1
    if [ "$run" = same ]; then in_use_run "held-$run" "held-$run.bin" /IFDIFF; else
      in_use_run "held-$run" "held-$run.bin" "/IFDIFF /SHA256=$digest"; fi
    let_go
    [ "$(log_of | tr '\n' '|')" = "ok|reboot flag clear|" ] || fail "held-$run: logged $(log_of | tr '\n' '|')"
    same "held-$run.bin" payload.txt.bin || fail "held-$run: the bytes changed"
    [ "$(stat -c %Y "$work/held-$run.bin")" = "$old" ] || fail "held-$run: the file's time changed"
    [ -z "$(temporaries)" ] || fail "held-$run: temporary files left: $(temporaries)"
  done
  printf old >"$work/held-differs.bin"
  hold "$work/held-differs.bin" "$work/release" || return 1
  in_use_run held-differs held-differs.bin /IFDIFF
  let_go
  [[ "$(log_of | head -1)" == "error: in-use: "* ]] || fail "held-differs: said $(log_of | head -1), not error: in-use"
  [ "$(cat "$work/held-differs.bin")" = old ] || fail "held-differs: the old bytes are gone"
}

# oxtarn::ExtractEach with /STRIP while another program holds the second
# output, then the input: what was put in place before the held file stays,
# and the result says so.
each_in_use_tests() {
  each_inputs each-held
  hold "$work/each-held-cert.bin" "$work/release" || return 1
  each_run each-held /STRIP
  let_go
  local want said
  want="; already replaced: \"$(wine_path "$work/each-held-app.bin")\""
  said=$(log_of | head -1)
  [[ "$said" == "error: in-use: "*"each-held-cert.bin"*"$want" ]] ||
    fail "each-held: said $said, not error: in-use naming each-held-cert.bin and ending $want"
  [ "$(log_of | sed -n 2p)" = "reboot flag clear" ] || fail "each-held: the reboot flag is set"
  same each-held-app.bin each-held-app.new || fail "each-held: the output before the held one was not replaced"
  [ "$(cat "$work/each-held-cert.bin")" = old ] || fail "each-held: the held output lost its old bytes"
  same each-held.txt each-held.original || fail "each-held: the input changed"
  [ -z "$(temporaries)" ] || fail "each-held: temporary files left: $(temporaries)"
  echo "$target: with the second output held, ExtractEach said: $said"

  each_inputs each-input
  hold "$work/each-input.txt" "$work/release" || return 1
  each_run each-input /STRIP
  let_go
  want=", not stripped; already replaced: \"$(wine_path "$work/each-input-app.bin")\", \"$(wine_path "$work/each-input-cert.bin")\""
  said=$(log_of | head -1)
  [[ "$said" == "error: in-use: "*"$want" ]] || fail "each-input: said $said, not error: in-use ending $want"
  same each-input-app.bin each-input-app.new && same each-input-cert.bin each-input-cert.new ||
    fail "each-input: the outputs were not replaced"
  same each-input.txt each-input.original || fail "each-input: the held input changed"
  [ -z "$(temporaries)" ] || fail "each-input: temporary files left: $(temporaries)"
  echo "$target: with the input held, ExtractEach said: $said"
}

wine_start
trap wine_stop EXIT
holder="$build/i686/tests/e2e/holder.exe"
[ "$OXTARN_WINE32" = 1 ] || holder="$build/x86_64/tests/e2e/holder.exe"

for target in "${targets[@]}"; do
  checks_context=$target
  step "replacing an output: $target installer under Wine"
  wine_runs_target "$target" "replacing an output with the $target installer" || continue
  work="$build/e2e-replace/$target"
  rm -rf "$work"
  mkdir -p "$work"
  swap_test
  in_use_tests
done

checks_summary "for ${targets[*]}: $swaps swaps each, the name never missing$(wine_skipped)"
