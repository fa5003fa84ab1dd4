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

# VESSORA_JOBS=N: the build runs on N of the cores this script may use (all by default).
# The script itself is bound to them, so every make, ninja and compiler it starts (each
# counts the cores it may use) stays within them, the libraries' builds included.
limit_jobs() {
  local n=${VESSORA_JOBS:-} parts=() cpus=() part i list
  [ -z "$n" ] && return 0
  if ! [[ $n =~ ^[1-9][0-9]{0,4}$ ]]; then
    echo "VESSORA_JOBS must be a number of cores, 1 or more, not \"$n\"" >&2
    return 1
  fi
  IFS=, read -r -a parts <<<"$(taskset -cp $$ | sed 's/.*: *//')"
  for part in "${parts[@]}"; do
    for ((i = ${part%-*}; i <= ${part#*-} && ${#cpus[@]} < n; i++)); do cpus+=("$i"); done
  done
  list=$(IFS=,; echo "${cpus[*]}")
  taskset -cp "$list" $$ >/dev/null
  export CMAKE_BUILD_PARALLEL_LEVEL=${#cpus[@]}
  echo "   VESSORA_JOBS: ${#cpus[@]} of the cores ($list)" >&2
}

# span SECONDS: "42 s", "16 min 3 s".
span() {
  if [ "$1" -lt 60 ]; then echo "$1 s"; else echo "$(( $1 / 60 )) min $(( $1 % 60 )) s"; fi
}

# The deps scripts mark each finished library with PREFIX/.built-<lib> (parts.sh), in the
# order their `order=(...)` line gives; watching those marks from outside tells which
# library is being built and how long each took without touching the recipes. A mark's
# own time ends its library, so the second of polling does not count. STOP appears when
# the script has ended: what is not marked by then never will be.
watch_libraries() {
  local script=$1 prefix=$2 stop=$3 lib i=0 n t end
  local order=()
  read -r -a order <<<"$(sed -n 's/^order=(\(.*\))$/\1/p' "$script")"
  n=${#order[@]}
  t=$(date +%s)
  local before=" $(cd "$prefix" && ls -A | sed -n 's/^\.built-//p' | tr '\n' ' ')"
  for lib in "${order[@]}"; do
    i=$((i + 1))
    [[ $before == *" $lib "* ]] && continue  # done by a run that stopped half-way
    echo "   $lib ($i/$n)…" >&2
    while [ ! -e "$prefix/.built-$lib" ]; do
      if [ -e "$stop" ]; then
        [ -e "$prefix/.built-$lib" ] || return 0
        break
      fi
      sleep 1
    done
    end=$(stat -c %Y "$prefix/.built-$lib")
    echo "   $lib: $(span $(( end > t ? end - t : 0 )))" >&2
    t=$end
  done
}

# build_libraries windows|linux PREFIX: runs scripts/<kind>-deps.sh PREFIX and marks the
# folder complete. The script's own lines are indented under the caller's phase.
build_libraries() {
  local script=scripts/$1-deps.sh prefix=$2 watcher rc=0 stop
  mkdir -p "$prefix"
  stop=$(mktemp -u "${TMPDIR:-/tmp}/vessora-libraries-XXXXXX")
  watch_libraries "$script" "$prefix" "$stop" &
  watcher=$!
  "$script" "$prefix" 2> >(sed -u 's/^== /   /; t; s/^/   /' >&2) || rc=$?
  touch "$stop"
  wait "$watcher" || true
  rm -f "$stop"
  [ $rc -eq 0 ] || return $rc
  touch "$prefix/.complete"
}
