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
#   of the prefix (wineboot -r) puts it in place.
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

  hold "$work/brief.bin" 300 || return 0
  in_use_run brief brief.bin
  wait "$holder_pid" || fail "the holder failed"
  [ "$(log_of | head -1)" = ok ] || fail "brief hold: said $(log_of | head -1), not ok"
  cmp -s "$work/brief.bin" "$work/payload.txt.bin" || fail "brief hold: not the new bytes"

  hold "$work/reboot.bin" "$work/release" || return 0
  in_use_run reboot reboot.bin /REBOOTOK
  let_go
  [ "$(log_of | tr '\n' '|')" = "ok|reboot flag set|" ] || fail "reboot: logged $(log_of | tr '\n' '|')"
  [ "$(cat "$work/reboot.bin")" = old ] || fail "reboot: replaced before the restart"
  [ -n "$(temporaries)" ] || fail "reboot: no new file waits beside the old one"
  # A restart of the prefix carries out the renames left for it.
  wineboot -r </dev/null >/dev/null 2>&1 || fail "wineboot -r failed"
  cmp -s "$work/reboot.bin" "$work/payload.txt.bin" || fail "reboot: the restart did not put the new file in place"
  [ -z "$(temporaries)" ] || fail "reboot: temporary files left after the restart: $(temporaries)"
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
