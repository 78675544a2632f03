# Sourced by scripts: the machine's own Debian entries, so that the entries a
# script adds (deb-src for the same suites, the backports suite) name the
# archive the machine already uses and no address of ours.

# Prints "URI|SUITES|COMPONENTS|SIGNED_BY" of the machine's first enabled entry
# of TYPE (deb, deb-src) for its Debian release (SUITES: that entry's suites,
# space-separated; SIGNED_BY may be empty). Reads sources.list and
# sources.list.d (one-line .list files and deb822 .sources files). Fails when
# there is none.
#   debian_entry TYPE [CODENAME]   (default: the release of /etc/os-release)
debian_entry() {
  local type="$1" codename="${2:-}" etc="${APT_ETC:-/etc/apt}"
  [[ -n "$codename" ]] || codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [[ -n "$codename" ]] || return 1
  local files=()
  [[ -f "$etc/sources.list" ]] && files+=("$etc/sources.list")
  local f
  for f in "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [[ -f "$f" ]] && files+=("$f")
  done
  ((${#files[@]})) || return 1
  local found
  found="$(awk -v want="$codename" -v type="$type" '
    function emit(uri, suites, comps, key,   n, s, i) {
      if (done) return
      n = split(suites, s, " ")
      for (i = 1; i <= n; i++) if (s[i] == want) { print uri "|" suites "|" comps "|" key; done = 1; exit }
    }
    function flush() {
      if ((" " types " ") ~ (" " type " ") && enabled !~ /^[Nn]o/ && uris != "") { split(uris, u, " "); emit(u[1], suites, comps, key) }
      types = uris = suites = comps = key = enabled = ""
    }
    FNR == 1 { flush(); deb822 = (FILENAME ~ /\.sources$/) }
    deb822 {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^#/ || $0 ~ /^[ \t]/) next
      field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types") types = value; else if (field == "uris") uris = value
      else if (field == "suites") suites = value; else if (field == "components") comps = value
      else if (field == "signed-by") key = value; else if (field == "enabled") enabled = value
      next
    }
    $1 == type {
      line = $0; sub(/#.*/, "", line); opts = ""
      if (match(line, /\[[^]]*\]/)) { opts = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH) }
      n = split(line, w, " "); k = ""
      if (match(opts, /signed-by=[^ ]*/)) k = substr(opts, RSTART + 10, RLENGTH - 10)
      c = ""; for (i = 4; i <= n; i++) c = c (c == "" ? "" : " ") w[i]
      emit(w[2], w[3], c, k)
    }
    END { flush() }
  ' "${files[@]}")"
  [[ -n "$found" ]] || return 1
  printf '%s\n' "$found"
}

# Prints a deb822 entry of TYPE for SUITES made from the machine's own Debian
# entry of type FROM (its archive, components and key); fails when the machine
# has none.
#   debian_entry_like_own TYPE [SUITES [FROM]]   (defaults: the own entry's suites, deb)
debian_entry_like_own() {
  local type="$1" suites="${2:-}" from="${3:-deb}" entry uri own comps key
  entry="$(debian_entry "$from")" || return 1
  IFS='|' read -r uri own comps key <<<"$entry"
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n' "$type" "$uri" "${suites:-$own}" "$comps"
  [[ -z "$key" ]] || printf 'Signed-By: %s\n' "$key"
}

# Sets PRIVATE_APT to the options that give apt a state of its own under DIR:
# its entries in DIR/sources.list.d (none of the machine's), its lists, cache
# and an empty package status, so that nothing of the machine's apt is read
# but its keys or written at all, and no lock of the machine's is taken.
#   private_apt DIR [ARCHITECTURES]   (default: the machine's own)
private_apt() {
  local dir="$1" archs="${2:-}"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
  [[ -f "$dir/status" ]] || : >"$dir/status"
  PRIVATE_APT=(-o "Dir::State=$dir" -o "Dir::State::Lists=$dir/lists" -o "Dir::State::status=$dir/status"
    -o "Dir::Cache=$dir/cache" -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
    -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$dir/preferences.d"
    -o "Debug::NoLocking=1")
  [[ -z "$archs" ]] || PRIVATE_APT+=(-o "APT::Architectures=$archs")
}
