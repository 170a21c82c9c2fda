# Failed checks in a test script: each is reported and counted, the script
# goes on, and its last line says how it went. Source after common.sh.
#
#   checks_name=NAME              the script's short name, heading every line
#   checks_context=TEXT           optional, after the name (e.g. the target)
#   fail MESSAGE...               report one failed check and count it
#   checks_summary [WHAT]         the closing line: "NAME: all checks passed
#                                 WHAT", or the count of failed checks and
#                                 exit 1

checks_name=${checks_name:-$(basename "$0" .sh)}
checks_context=
failures=0

fail() {
  echo "$checks_name${checks_context:+ $checks_context}: $*" >&2
  failures=$((failures + 1))
}

checks_summary() {
  if [ "$failures" -ne 0 ]; then
    echo "$checks_name: $failures failed checks" >&2
    exit 1
  fi
  echo "$checks_name: all checks passed${1:+ $1}"
}
