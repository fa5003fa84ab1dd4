# Sourced by build-windows.sh and release.sh: where the libraries built from Debian's
# sources are kept, and building them with a line per library as it starts and ends.
# This file is in no recipe hash on purpose: what it prints can change without
# rebuilding any cache. Run from the checkout's top folder.

# A folder per recipe: the hash covers every file that decides what is built.
windows_libraries_dir() {
  local recipe
  recipe=$(cat scripts/windows-deps.sh scripts/debsrc.sh scripts/parts.sh cmake/mingw-w64-x86_64.cmake | sha256sum | cut -c1-16)
  echo "${VESSORA_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vessora/windows-deps/$recipe}"
}
linux_libraries_dir() {
  local recipe
  recipe=$(cat scripts/linux-deps.sh scripts/debsrc.sh scripts/parts.sh | sha256sum | cut -c1-16)
  echo "${VESSORA_LINUX_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vessora/linux-deps/$recipe}"
}

# span SECONDS: "42 s", "16 min 3 s".
span() {
  if [ "$1" -lt 60 ]; then echo "$1 s"; else echo "$(( $1 / 60 )) min $(( $1 % 60 )) s"; fi
}

# The deps scripts mark each finished library with PREFIX/.built-<lib> (parts.sh), in the
# order their `order=(...)` line gives; watching those marks from outside tells which
# library is being built and how long each took without touching the recipes.
watch_libraries() {
  local script=$1 prefix=$2 lib i=0 n t
  local order=()
  read -r -a order <<<"$(sed -n 's/^order=(\(.*\))$/\1/p' "$script")"
  n=${#order[@]}
  for lib in "${order[@]}"; do
    i=$((i + 1))
    [ -e "$prefix/.built-$lib" ] && continue  # done by a run that stopped half-way
    t=$(date +%s)
    echo "   $lib ($i/$n)…" >&2
    while [ ! -e "$prefix/.built-$lib" ]; do sleep 1; done
    echo "   $lib: $(span $(( $(date +%s) - t )))" >&2
  done
}

# build_libraries windows|linux PREFIX: runs scripts/<kind>-deps.sh PREFIX and marks the
# folder complete. The script's own lines are indented under the caller's phase.
build_libraries() {
  local script=scripts/$1-deps.sh prefix=$2 watcher rc=0 i
  mkdir -p "$prefix"
  watch_libraries "$script" "$prefix" &
  watcher=$!
  "$script" "$prefix" 2> >(sed -u 's/^== /   /; t; s/^/   /' >&2) || rc=$?
  if [ $rc -eq 0 ]; then
    # Every mark is there now; the watcher sees the last one within its second.
    for i in 1 2 3 4 5; do kill -0 "$watcher" 2>/dev/null || break; sleep 1; done
  fi
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  [ $rc -eq 0 ] || return $rc
  touch "$prefix/.complete"
}
