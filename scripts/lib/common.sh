# Shared by the scripts: paths, and a job count that suits the machine.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n== %s\n' "$*" >&2; }
