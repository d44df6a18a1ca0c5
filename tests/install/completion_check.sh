#!/usr/bin/env bash
# completion_check.sh COMPLETION: what the built bash completion offers, for
# a table of command lines; the value words come from the tool's option tables.
set -u
completion=$1
failed=0
# offers "EXPECTED" WORDS...: the completion of the last word is EXPECTED.
offers() {
  local expected=$1
  shift
  local got
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tripletsim; echo "${COMPREPLY[*]}"' \
    _ "$completion" "$@")
  if [ "$got" != "$expected" ]; then
    echo "completion of '$*': '$got', not '$expected'"
    failed=1
  fi
}
offers "gaussian lorentzian voigt" tripletsim powder --shape ""
offers "voigt" tripletsim fit --shape v
offers "0 1 2" tripletsim powder --harmonic ""
offers "perpendicular parallel" tripletsim fields --mode ""
offers "perpendicular parallel unpolarized" tripletsim powder --light ""
offers "codata library" tripletsim rotation --constants ""
offers "xy yz zx" tripletsim rotation --plane ""
offers "G mT T" tripletsim fit --field-unit ""
offers "png" tripletsim powder --picture p
offers "json" tripletsim fields --format j
offers "cm-1 MHz GHz" tripletsim powder --zfs-unit ""
exit $failed
