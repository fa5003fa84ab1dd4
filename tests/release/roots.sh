#!/usr/bin/env bash
# Prints the path of a cached minimal Debian root for SUITE as a tarball, made once with
# mmdebstrap from the mirror this machine's apt sources name. Tests unpack a fresh copy.
# usage: tests/release/roots.sh SUITE [extra packages, comma-separated]
set -euo pipefail
suite=$1
include=${2:-}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vessora/roots
tarball=$cache/$suite${include:+-${include//,/-}}.tar
if [ ! -s "$tarball" ]; then
  # The archive that serves this machine's own release (not its security or updates suites).
  mirror=$(python3 - <<'PY'
import glob, re
code = ""
for line in open("/etc/os-release"):
    if line.startswith("VERSION_CODENAME="):
        code = line.split("=", 1)[1].strip().strip('"')
found = []
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(f).read()):
        d = {}
        for l in stanza.splitlines():
            if l.startswith("#") or ":" not in l or l[0].isspace():
                continue
            k, v = l.split(":", 1)
            d[k.strip()] = v.strip()
        if "deb" in d.get("Types", "").split() and d.get("Enabled", "yes").lower() != "no" \
                and code in d.get("Suites", "").split():
            found += d.get("URIs", "").split()
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        for l in open(f):
            m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)", l)
            if m and m.group(3) == code:
                found.append(m.group(2))
    except OSError:
        pass
print(found[0] if found else "")
PY
)
  [ -n "$mirror" ] || { echo "no Debian archive in the machine's apt sources" >&2; exit 1; }
  mkdir -p "$cache"
  echo "Making a minimal $suite root (once; about two minutes)" >&2
  mmdebstrap --quiet --variant=minbase --format=tar ${include:+--include="$include"} "$suite" "$tarball.part" "$mirror" >&2
  mv "$tarball.part" "$tarball"
fi
echo "$tarball"
