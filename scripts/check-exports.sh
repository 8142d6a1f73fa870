#!/usr/bin/env bash
# check-exports.sh <objdump> <build folder>: every Windows library a host loads must export its
# entry points under their plain names (a 32-bit __stdcall export would otherwise be decorated
# as name@N and a host looking up the plain name would not find it).
set -euo pipefail
objdump=$1 dir=$2

check() {  # check <dll> <name>...
  local dll=$1; shift
  [ -f "$dll" ] || { echo "check-exports: $dll was not built" >&2; exit 1; }
  local table
  table=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  for name in "$@"; do
    if ! grep -Eq "\] $name\$" <<<"$table"; then
      echo "check-exports: $dll does not export '$name'; its exports are:" >&2
      echo "$table" >&2
      exit 1
    fi
  done
  if grep -Eq '@[0-9]+$' <<<"$table"; then
    echo "check-exports: $dll has decorated exports:" >&2
    echo "$table" >&2
    exit 1
  fi
  echo "check-exports: $(basename "$dll") exports $*"
}

check "$dir/effects/TUVO.dll" vyrFXGetInterfaceList vyrFXGetPluginInfo
if [ -f "$dir/core/dsp_qorb.dll" ]; then
  check "$dir/core/dsp_qorb.dll" winampDSPGetHeader2 DllMainCRTStartup
fi
