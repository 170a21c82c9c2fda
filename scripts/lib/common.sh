# Shared by the scripts: paths, and a job count that suits the machine.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# OXTARN_BUILD puts everything in another folder, e.g. one of a working copy.
build=${OXTARN_BUILD:-$root/build}
# The jobs of builds and of ctest: CMAKE_BUILD_PARALLEL_LEVEL when the caller
# set it (CMake's own variable for this), else one per processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
step() { printf '\n== %s\n' "$*" >&2; }
# The kinds of installer the plug-in is built for, each a folder of Plugins/
# as !addplugindir expects it.
plugin_targets=(x86-ansi x86-unicode amd64-unicode)
# The build folder of a plug-in target's cross build.
plugin_build() {
  case "$1" in
    amd64-*) echo "$build/x86_64" ;;
    *) echo "$build/i686" ;;
  esac
}
# Configures a build folder with Ninja: DIR, then options for cmake (-S
# another source tree replaces this one). Its output goes where the caller's
# goes.
configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "$@"
}
# Sets up and builds (options for build.sh follow), showing the build's own
# output only when it fails.
setup_and_build_quietly() {
  "$root/scripts/setup.sh"
  local log
  if ! log=$("$root/scripts/build.sh" "$@" 2>&1); then
    printf '%s\n' "$log" >&2
    return 1
  fi
}
