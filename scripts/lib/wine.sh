# Wine and makensis helpers for the scripts that build and run installers.
# Source after common.sh. Every Wine run uses the prefix build/wine (or
# $OXTARN_WINEPREFIX) with Wine's own messages off.
#
#   wine_start                    create the prefix if needed (once, ~15 s) and
#                                 keep its wineserver running until wine_stop
#   wine_stop                     stop this prefix's wineserver (no other);
#                                 callers run it on exit: trap wine_stop EXIT
#   wine_run PROGRAM [ARG...]     run a Windows program, waiting for its end;
#                                 returns its exit code
#   wine_path PATH                print the Windows form of a Unix path (Z:\...)
#   nsis_compile TARGET SCRIPT OUTFILE [MAKENSIS-OPTION...]
#                                 compile SCRIPT into OUTFILE for TARGET
#                                 (x86-ansi, x86-unicode or amd64-unicode) with
#                                 the plug-ins of $OXTARN_PLUGINS/TARGET
#                                 (default build/dist/Plugins); options such as
#                                 -DNAME=VALUE apply before the script
#   nsis_run_silent INSTALLER [ARG...]
#                                 run an installer silently (/S) under Wine;
#                                 returns its exit code

#   wine_runs_target TARGET [WHAT]
#                                 true when this machine can run TARGET's
#                                 installers (x86-ansi, x86-unicode: 32-bit;
#                                 amd64-unicode: 64-bit); else says that WHAT
#                                 (default TARGET) is skipped and why
#   wine_runs_32bit WHAT          true when this machine runs 32-bit Windows
#                                 programs; else says that WHAT is skipped
#                                 and why
#   wine_skip WHAT WHY            one line, "skipped WHAT: WHY", on standard
#                                 error, also added to the file $OXTARN_SKIPS
#                                 when that is set (test.sh lists them last)
#   wine_skipped [BEFORE [AFTER]] for a script's last line: nothing when all
#                                 ran, else "skipped here: WHAT, WHAT..."
#                                 between BEFORE (default "; ") and AFTER
#
# 64-bit programs start through Wine's 64-bit loader: Debian's `wine` would
# start its 32-bit loader first, which under emulation (below) costs half a
# second a run. `wine` here picks the loader by the program's PE header.
#
# Some machines run no 32-bit programs natively (IA32 emulation switched off
# in the kernel); scripts/setup.sh then registers qemu-i386 for them, and
# they run here as anywhere else, more slowly. OXTARN_WINE32 is 1 where
# 32-bit programs run, by either way, and 0 where they cannot: only then are
# 32-bit runs skipped, each with its reason, and under CI (CI=true) test.sh
# fails for it rather than pass with a skip.

export WINEPREFIX="${OXTARN_WINEPREFIX:-$build/wine}"
export WINEDEBUG=-all
# No desktop integration or Mono/Gecko prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

wine64_loader=/usr/lib/wine/wine64
if [ -z "${OXTARN_WINE32:-}" ]; then
  if /usr/lib/wine/wine --version >/dev/null 2>&1 || [ ! -x "$wine64_loader" ]; then
    OXTARN_WINE32=1
  else
    OXTARN_WINE32=0
  fi
  export OXTARN_WINE32
fi

# True when FILE is a 64-bit Windows program (a PE32+ image for x86-64).
is_pe64() {
  [ -f "$1" ] || return 1
  local pe machine
  pe=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ') || return 1
  [ -n "$pe" ] || return 1
  machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ')
  [ "$machine" = 8664 ]
}

if [ -x "$wine64_loader" ]; then
  wine() {
    if [ "$OXTARN_WINE32" = 0 ] || is_pe64 "${1:-}"; then
      WINELOADER=$wine64_loader "$wine64_loader" "$@"
    else
      command wine "$@"
    fi
  }
  wineboot() { WINELOADER=$wine64_loader "$wine64_loader" wineboot "$@"; }
  winepath() { WINELOADER=$wine64_loader "$wine64_loader" winepath "$@"; }
  # Scripts run by these scripts (bash -c, the README's commands) get them too.
  export wine64_loader
  export -f is_pe64 wine wineboot winepath
fi

wine32_missing="no 32-bit program starts here (the kernel runs none and no emulator is registered for them; scripts/setup.sh registers qemu-i386 as root)"
wine_skips=()
wine_skip() {
  local line="skipped $1: $2"
  wine_skips+=("$1")
  echo "$line" >&2
  [ -z "${OXTARN_SKIPS:-}" ] || echo "${0#"$root/"}: $1: $2" >>"$OXTARN_SKIPS"
}

wine_skipped() {
  [ ${#wine_skips[@]} -gt 0 ] || return 0
  local list
  list=$(printf '%s, ' "${wine_skips[@]}")
  printf '%sskipped here: %s%s' "${1-; }" "${list%, }" "${2-}"
}

wine_runs_32bit() {
  [ "$OXTARN_WINE32" = 0 ] || return 0
  wine_skip "$1" "$wine32_missing"
  return 1
}

wine_runs_target() {
  case "$1" in
    x86-*)
      if [ "$OXTARN_WINE32" = 0 ]; then
        wine_skip "${2:-$1}" "$wine32_missing"
        return 1
      fi ;;
  esac
  return 0
}

wine_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix $WINEPREFIX (once)" >&2
    wineboot -i >/dev/null 2>&1
    # The registry reaches the disk when the server ends: wait for that, so a
    # prefix with system.reg is always a whole one.
    wineserver -w
  fi
  # Fails when the server is already up, which is just as good.
  wineserver -p 2>/dev/null || true
  # The first program in a session starts Wine's services, which then live
  # as long as the server and keep the standard output and error they were
  # given: start them here, on /dev/null, so that they never hold a pipe that
  # ctest or a caller waits on.
  wineboot </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
}

wine_run() { wine "$@"; }

wine_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s\n' "${path//\//\\}"
}

nsis_compile() {
  local target=$1 script=$2 outfile=$3; shift 3
  local plugins="${OXTARN_PLUGINS:-$build/dist/Plugins}"
  case "$target" in
    x86-ansi | x86-unicode | amd64-unicode) ;;
    *) echo "nsis_compile: unknown target $target" >&2; return 2 ;;
  esac
  mkdir -p "$(dirname "$outfile")"
  outfile=$(realpath -m "$outfile")  # makensis works in the script's folder
  makensis -V2 -INPUTCHARSET UTF8 \
    "-XTarget $target" "-X!addplugindir /$target $plugins/$target" "$@" \
    "$script" "-XOutFile $outfile" >&2
}

nsis_run_silent() {
  local installer=$1; shift
  wine "$installer" /S "$@"
}
