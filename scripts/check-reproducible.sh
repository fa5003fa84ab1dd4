#!/usr/bin/env bash
# Two release runs of this checkout's commit from two clones in different folders, with the
# same inputs; the executables must be byte for byte the same. The libraries come from the
# shared cache, as they do for every release.
# usage: scripts/check-reproducible.sh [--manifest FILE] [--version vX.Y.Z] [--commit SHA]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
manifest=$top/demo/launcher.json version=v0.0.1 commit=0123456789abcdef0123456789abcdef01234567
while [ $# -gt 0 ]; do
  case $1 in
    --manifest) manifest=$(realpath "$2"); shift 2 ;;
    --version) version=$2; shift 2 ;;
    --commit) commit=$2; shift 2 ;;
    *) echo "usage: scripts/check-reproducible.sh [--manifest FILE] [--version vX.Y.Z] [--commit SHA]" >&2; exit 2 ;;
  esac
done
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not in the clones; the commit $(git -C "$top" rev-parse --short HEAD) is what is checked" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/vessora-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
rev=$(git -C "$top" rev-parse HEAD)
for dir in "$work/one/vessora" "$work/two/elsewhere/other-name"; do
  git clone --quiet --no-checkout "$top" "$dir" && git -C "$dir" checkout --quiet "$rev"
done
for dir in "$work/one/vessora" "$work/two/elsewhere/other-name"; do
  echo "== release from $dir" >&2
  (cd "$dir" && scripts/release.sh --manifest "$manifest" --version "$version" --commit "$commit" --out "$dir/dist" >/dev/null)
done
if cmp -s "$work/one/vessora/dist/SHA256SUMS" "$work/two/elsewhere/other-name/dist/SHA256SUMS"; then
  cat "$work/one/vessora/dist/SHA256SUMS"
  echo "Reproducible: both runs gave the same files ($(( $(date +%s) - start )) s)"
else
  diff "$work/one/vessora/dist/SHA256SUMS" "$work/two/elsewhere/other-name/dist/SHA256SUMS" >&2 || true
  echo "NOT reproducible: the two runs differ ($(( $(date +%s) - start )) s)" >&2
  exit 1
fi
