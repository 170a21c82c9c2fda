#!/usr/bin/env bash
# Installs everything the build, the tests, the demo and the benchmarks need,
# and where the kernel runs no 32-bit programs, the emulator that runs them.
# Idempotent: does nothing when all is in place. As root it runs apt;
# otherwise it prints the commands to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev libz-mingw-w64-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
  wine wine32:i386 wine64 nsis
  time hyperfine gnuplot-nox python3 openssl coreutils nodejs zip unzip
  xvfb x11-apps x11-utils netpbm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
install_packages() {
  cmds=()
  [ $need_i386 -eq 1 ] && cmds+=("dpkg --add-architecture i386")
  cmds+=("apt-get update")
  cmds+=("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}")

  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run these as root:" >&2
    printf '  %s\n' "${cmds[@]}" >&2
    exit 1
  fi

  echo "setup: installing ${missing[*]}" >&2
  [ $need_i386 -eq 1 ] && dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
[ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] || install_packages

# --- 32-bit programs on a kernel that runs none ---
# Some machines of this kind have IA32 emulation switched off in the kernel:
# every 32-bit program, Wine's 32-bit loader among them, fails with "Exec
# format error". There the 32-bit installers and tests run under qemu-i386
# (qemu-user 10 from bookworm-backports: bookworm's 7.2 lacks
# MAP_FIXED_NOREPLACE and takes a minute per Wine start), registered with the
# kernel's binfmt_misc. The registration is lost at every reboot, so it is
# checked on every run. Where 32-bit programs run natively nothing is done:
# a handler would take them over from the kernel.

# A 93-byte static i386 ELF that only exits 0: whether it starts tells.
# It is written into the build folder: /tmp may be mounted noexec.
probe_dir=${OXTARN_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
mkdir -p "$probe_dir"
probe32=$(mktemp "$probe_dir/probe32.XXXXXX")
trap 'rm -f "$probe32"' EXIT
printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0'\
'\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\135\0\0\0\135\0\0\0\5\0\0\0\0\20\0\0'\
'\270\1\0\0\0\61\333\315\200' >"$probe32"
chmod +x "$probe32"
runs_32bit() { "$probe32" 2>/dev/null; }

if ! runs_32bit; then
  binfmt=/proc/sys/fs/binfmt_misc
  backports=/etc/apt/sources.list.d/oxtarn-bookworm-backports.sources
  cmds=()
  if ! dpkg-query -W -f='${Version}' qemu-user 2>/dev/null | grep -q '^1:\(1[0-9]\|[2-9][0-9]\)'; then
    [ -f "$backports" ] || cmds+=("printf 'Types: deb\\nURIs: http://deb.debian.org/debian\\nSuites: bookworm-backports\\nComponents: main\\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\\n' >$backports")
    cmds+=("apt-get update")
    cmds+=("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -t bookworm-backports qemu-user")
  fi
  [ -f "$binfmt/register" ] || cmds+=("mount -t binfmt_misc binfmt_misc $binfmt")
  [ -e "$binfmt/qemu-i386" ] || cmds+=("cat /usr/share/qemu/binfmt.d/qemu-i386.conf >$binfmt/register")
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: this machine runs no 32-bit programs; to run them under qemu-i386, as root:" >&2
    printf '  %s\n' "${cmds[@]}" >&2
    exit 1
  fi
  echo "setup: this machine runs no 32-bit programs: registering qemu-i386 for them" >&2
  for cmd in "${cmds[@]}"; do
    case "$cmd" in apt-get\ update) cmd="apt-get update -qq" ;; esac
    bash -c "$cmd" >/dev/null
  done
  if ! runs_32bit; then
    echo "setup: a 32-bit program still does not start after registering qemu-i386" >&2
    exit 1
  fi
fi
