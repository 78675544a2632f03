#!/usr/bin/env bash
# Checks that a Windows program carries what Explorer shows of it: an icon group
# with the sizes of dist/icons (16, 32, 48 and 256 pixels), and version
# information naming the product, its version and the copyright holder.
#   check_resources.sh WINDRES PROGRAM.exe VERSION LICENSE
set -euo pipefail
windres="$1" exe="$2" version="$3" licence="$4"
resources="$("$windres" -i "$exe" -O rc)"
copyright="$(grep -m1 '^Copyright ' "$licence")"
status=0
expect() {
  grep -qF -- "$1" <<<"$resources" || { echo "$exe: no $2 ($1)"; status=1; }
}
expect "/* Has 4 elements.  */" "icon group of four sizes"
expect "VALUE \"ProductName\", \"Vimbrel\"" "product name"
expect "VALUE \"ProductVersion\", \"$version\"" "product version"
expect "VALUE \"FileVersion\", \"$version\"" "file version"
expect "VALUE \"LegalCopyright\", \"$copyright\"" "copyright"
expect "VALUE \"FileDescription\", \"" "description"
(( status == 0 )) && echo "$exe: icon and version $version resources present"
exit "$status"
