#!/usr/bin/env bash
# scripts/lib/debian-sources.sh against apt source folders of its own: the
# entries the scripts add are made from the machine's own Debian entry, so
# finding the right one is what keeps every other archive address out.
set -uo pipefail
. "$(dirname "$0")/../../scripts/lib/debian-sources.sh"
failures=0
etc="$(mktemp -d)"
trap 'rm -rf "$etc"' EXIT

# expect NAME WANT TYPE [FILE CONTENT]...: debian_entry TYPE bookworm prints WANT
# (empty: fails) with the files given as the whole of sources.list and sources.list.d.
expect() {
  local name="$1" want="$2" type="$3"
  shift 3
  rm -rf "${etc:?}"/*
  mkdir -p "$etc/sources.list.d"
  while (($#)); do
    printf '%b' "$2" >"$etc/$1"
    shift 2
  done
  local got
  got="$(APT_ETC="$etc" debian_entry "$type" bookworm)" || got=""
  if [[ "$got" != "$want" ]]; then
    echo "FAIL $name: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect OneLineWithOptions 'file:/srv/m/debian|bookworm|main contrib|/k.gpg' deb \
  sources.list '# a comment\ndeb-src file:/srv/src/debian bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] file:/srv/m/debian bookworm main contrib\n'
expect Deb822FirstOfSeveralUris 'file:/srv/a/debian|bookworm bookworm-updates|main|/usr/share/keyrings/debian-archive-keyring.gpg' deb \
  sources.list.d/debian.sources 'Types: deb\n# the archive\nURIs: file:/srv/a/debian file:/srv/b/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: file:/srv/a/debian-security\nSuites: bookworm-security\nComponents: main\n'
expect Deb822DisabledIsSkipped 'file:/srv/on/|bookworm|main|' deb \
  sources.list.d/a.sources 'Types: deb\nURIs: file:/srv/off/\nSuites: bookworm\nComponents: main\nEnabled: no\n' \
  sources.list.d/b.sources 'Types: deb\nURIs: file:/srv/on/\nSuites: bookworm\nComponents: main\n'
expect Deb822BothTypesGiveTheSource 'file:/srv/a/|bookworm|main|' deb-src \
  sources.list.d/a.sources 'Types: deb deb-src\nURIs: file:/srv/a/\nSuites: bookworm\nComponents: main\n'
expect AnotherReleaseOnly '' deb \
  sources.list 'deb file:/srv/a/debian trixie main\ndeb file:/srv/a/debian bookworm-backports main\n'
expect NoSourceEntry '' deb-src \
  sources.list 'deb file:/srv/a/debian bookworm main\n'
expect OtherFileNamesAreNotRead '' deb \
  sources.list.d/old.list.disabled 'deb file:/srv/a/debian bookworm main\n'
expect NoFilesAtAll '' deb

# The entry made from the machine's own: its archive, components and key.
# (It reads the release from /etc/os-release.)
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
rm -rf "${etc:?}"/* && mkdir -p "$etc/sources.list.d"
printf 'deb [signed-by=/k.gpg] file:/srv/m/debian %s main\n' "$codename" >"$etc/sources.list"
made="$(APT_ETC="$etc" debian_entry_like_own deb bookworm-backports)" || made=""
want=$'Types: deb\nURIs: file:/srv/m/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /k.gpg'
[[ "$made" == "$want" ]] || { echo "FAIL LikeOwn: got '$made'"; failures=$((failures + 1)); }

((failures == 0)) && echo "debian-sources: all cases pass"
exit $((failures > 0))
