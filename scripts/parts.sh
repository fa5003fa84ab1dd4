# Sourced by windows-deps.sh and linux-deps.sh: each library's files are kept on their
# own in $parts, named by a hash of how that library is built ($common, its build_<lib>
# function and the hashes of what it is built against), so that a change to one
# library's recipe rebuilds it and the libraries built against it, and nothing else.
# Needs $prefix, $work, $parts, $common, the array order, the map against and say().

# build_parts: every library of order in $prefix, built or taken from its part.
build_parts() {
  local lib part old fn
  declare -gA key
  files() { (cd "$prefix" && find . \( -type f -o -type l \) ! -name 'SOURCES' ! -name '.built-*' | sort); }
  for lib in "${order[@]}"; do
    fn=build_${lib//[^a-z0-9]/_}
    key[$lib]=$({ echo "$common"; declare -f "$fn"; for d in ${against[$lib]}; do echo "${key[$d]}"; done; } |
      sha256sum | cut -c1-16)
    [ -e "$prefix/.built-$lib" ] && continue  # a run that stopped half-way goes on where it stopped
    part=$parts/$lib-${key[$lib]}
    if [ -e "$part/.complete" ]; then
      say "$lib from $part"
      tar -xf "$part/files.tar" -C "$prefix"
      # Text files (pkg-config, libtool, CMake) name the prefix the part was built in.
      old=$(cat "$part/prefix")
      if [ "$old" != "$prefix" ]; then
        tar -tf "$part/files.tar" | (cd "$prefix" && xargs -r grep -lIF -- "$old" 2>/dev/null || true) |
          (cd "$prefix" && xargs -r sed -i "s|$old|$prefix|g")
      fi
      cat "$part/SOURCES" >>"$prefix/SOURCES"
    else
      files >"$work/before"
      cp "$prefix/SOURCES" "$work/sources-before"
      "$fn"
      rm -rf "$part" && mkdir -p "$part"
      files | comm -13 "$work/before" - | tar -cf "$part/files.tar" -C "$prefix" -T -
      comm -13 <(sort "$work/sources-before") <(sort "$prefix/SOURCES") >"$part/SOURCES"
      echo "$prefix" >"$part/prefix"
      touch "$part/.complete"
    fi
    touch "$prefix/.built-$lib"
  done
}
