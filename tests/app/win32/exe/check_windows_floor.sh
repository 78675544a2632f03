#!/usr/bin/env bash
# Checks that a Windows program asks for no Windows newer than the oldest one
# supported: its PE header names that version (MAJOR.MINOR) as subsystem and OS
# version, and every function it imports is in the list of what that version
# exports. An older Windows then refuses the program with its own "not a valid
# application" message; the one named starts it, never stopping at a missing
# entry point.
#   check_windows_floor.sh OBJDUMP PROGRAM.exe EXPORTS.txt MAJOR.MINOR
set -euo pipefail
objdump="$1" exe="$2" exports="$3" floor="$4"
headers="$("$objdump" -p "$exe")"
status=0

want_major="${floor%.*}" want_minor="${floor#*.}"
for field in MajorSubsystemVersion:$want_major MinorSubsystemVersion:$want_minor \
             MajorOSystemVersion:$want_major MinorOSystemVersion:$want_minor; do
  name="${field%:*}" want="${field#*:}"
  got="$(awk -v f="$name" '$1 == f {print $2; exit}' <<<"$headers")"
  if [[ "$got" != "$want" ]]; then
    echo "$exe: $name is ${got:-missing}, not $want"
    status=1
  fi
done

# objdump's import table: a "DLL Name: X" line, then one line per function:
# address, hint, name (a function imported by ordinal has no name and is refused).
imports="$(awk '/^\tDLL Name: / {dll = tolower($3); next}
                /^$/ {dll = ""}
                dll != "" && /^\t[0-9a-f]+\t/ {print dll, $NF}' <<<"$headers" | sort -u)"
[[ -n "$imports" ]] || { echo "$exe: no import table read"; exit 1; }
missing="$(comm -23 <(cat <<<"$imports") <(grep -v '^#' "$exports" | sort -u))"
if [[ -n "$missing" ]]; then
  echo "$exe imports what Windows $floor does not export (or $exports does not list yet):"
  sed 's/^/  /' <<<"$missing"
  status=1
fi
(( status == 0 )) && echo "$exe: Windows $floor in the header; $(wc -l <<<"$imports") imports, all exported by it"
exit "$status"
