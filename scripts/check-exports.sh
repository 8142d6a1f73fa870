#!/usr/bin/env bash
# check-exports.sh <objdump> <build folder>: the binary contract of each Windows library, for
# either architecture.
#   - A host loads it by its entry points' plain names (a 32-bit __stdcall export would
#     otherwise be decorated as name@N and a host looking up the plain name would not find it).
#     dsp_qorb's are the player's winampDSPGetHeader2 and qorbGetOverLevel, the plug-in's own
#     over-level report (core/winamp_dsp.h).
#   - dsp_qorb's export directory names the library "QORBPLG.dll".
#   - It imports only libraries every Windows has: no MinGW runtime DLL (libstdc++, libgcc,
#     winpthread) has to travel beside it.
#   - The installer Halvora.exe, too, imports only libraries every Windows has.
#   - The plug-in's output conversion and its over-level stage round with SSE, not with the x87
#     unit's frndint (the x87 routine of MinGW's nearbyintf costs about half of the plug-in's
#     time on Windows).
set -euo pipefail
objdump=$1 dir=$2

fail() {
  echo "check-exports: $*" >&2
  exit 1
}

# Libraries present on every Windows installation.
SYSTEM_DLLS="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll comctl32.dll ole32.dll
oleaut32.dll comdlg32.dll msvcrt.dll shlwapi.dll winmm.dll version.dll uxtheme.dll"

check() {  # check <dll> <export directory name> <name>...
  local dll=$1 directory=$2
  shift 2
  [ -f "$dll" ] || fail "$dll was not built"
  local headers table
  headers=$("$objdump" -p "$dll")
  table=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers")
  for name in "$@"; do
    grep -Eq "\] $name\$" <<<"$table" || fail "$dll does not export '$name'; its exports are:
$table"
  done
  if grep -Eq '@[0-9]+$' <<<"$table"; then
    fail "$dll has decorated exports:
$table"
  fi
  grep -Eq "^Name[[:space:]]+[0-9a-f]+ $directory\$" <<<"$headers" ||
    fail "$dll: the export directory does not name it $directory"
  echo "check-exports: $(basename "$dll") exports $*; $(system_imports "$dll" "$headers")"
}

system_imports() {  # system_imports <file> <objdump -p output>: fails on a non-system import
  local imports bad=""
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$2" | tr 'A-Z' 'a-z' | sort -u)
  for lib in $imports; do
    grep -qw -- "$lib" <<<"$SYSTEM_DLLS" || bad="$bad $lib"
  done
  [ -z "$bad" ] || fail "$1 imports libraries that are not part of Windows:$bad"
  echo "imports only" $imports
}

check "$dir/effects/TUVO.dll" TUVO.dll vyrFXGetInterfaceList vyrFXGetPluginInfo tuvoUseHrtfFolder
check "$dir/core/dsp_qorb.dll" QORBPLG.dll winampDSPGetHeader2 qorbGetOverLevel DllMainCRTStartup
[ -f "$dir/installer/Halvora.exe" ] || fail "$dir/installer/Halvora.exe was not built"
echo "check-exports: Halvora.exe $(system_imports Halvora.exe "$("$objdump" -p "$dir/installer/Halvora.exe")")"
x87=$("$objdump" -d "$dir/core/dsp_qorb.dll" | grep -cw frndint || true)
[ "$x87" -eq 0 ] || fail "dsp_qorb.dll rounds with the x87 unit ($x87 frndint instructions)"
echo "check-exports: dsp_qorb.dll rounds without the x87 unit"
