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
# Some machines run no 32-bit programs at all (a kernel without IA32
# emulation). Wine's 32-bit loader cannot start there, and the `wine` command
# starts through it even for 64-bit programs: then every Windows program here
# goes through the 64-bit loader, and 32-bit ones are skipped with a reason.
# OXTARN_WINE32 is 1 where 32-bit programs run, 0 where they cannot.

export WINEPREFIX="${OXTARN_WINEPREFIX:-$build/wine}"
export WINEDEBUG=-all
# No desktop integration or Mono/Gecko prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ -z "${OXTARN_WINE32:-}" ]; then
  if wine --version >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ]; then
    OXTARN_WINE32=1
  else
    OXTARN_WINE32=0
  fi
  export OXTARN_WINE32
fi
if [ "$OXTARN_WINE32" = 0 ]; then
  export WINELOADER=/usr/lib/wine/wine64
  wine() { /usr/lib/wine/wine64 "$@"; }
  wineboot() { /usr/lib/wine/wine64 wineboot "$@"; }
  winepath() { /usr/lib/wine/wine64 winepath "$@"; }
  # Scripts run by these scripts (bash -c, the README's commands) get them too.
  export -f wine wineboot winepath
fi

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
  wine_skip "$1" "this machine runs no 32-bit programs (its kernel lacks IA32 emulation), so Wine cannot start a 32-bit program here"
  return 1
}

wine_runs_target() {
  case "$1" in
    x86-*)
      if [ "$OXTARN_WINE32" = 0 ]; then
        wine_skip "${2:-$1}" "this machine runs no 32-bit programs (its kernel lacks IA32 emulation), so Wine cannot start a 32-bit installer here"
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
