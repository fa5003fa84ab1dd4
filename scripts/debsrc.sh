# Sourced by windows-deps.sh and linux-deps.sh: Debian's own source packages through a
# private apt configuration. Needs $work (a scratch folder), $prefix (SOURCES is written
# there) and say().

# A private apt configuration: deb-src lines for the suites and archives the machine's own
# sources already use, with its own lists and cache. The system's apt setup is left alone.
apt_dir=$work/apt
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,parts}
: >"$apt_dir/sources.list"
python3 - "$apt_dir" <<'EOF'
import glob, re, sys
out = []
code = ""
for line in open("/etc/os-release"):
    if line.startswith("VERSION_CODENAME="):
        code = line.split("=", 1)[1].strip().strip('"')
ours = lambda suite: suite.split("-")[0].split("/")[0] == code
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(f).read()):
        d = {}
        for l in stanza.splitlines():
            if l.startswith("#") or ":" not in l or l[0].isspace():
                continue
            k, v = l.split(":", 1)
            d[k.strip()] = v.strip()
        if "deb" not in d.get("Types", "").split() or d.get("Enabled", "yes").lower() == "no":
            continue
        suites = [s for s in d.get("Suites", "").split() if ours(s)]
        if not suites:
            continue
        out.append("Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n%s" % (
            d["URIs"], " ".join(suites), d.get("Components", "main"),
            "Signed-By: %s\n" % d["Signed-By"] if "Signed-By" in d else ""))
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(f).read().splitlines()
    except OSError:
        continue
    for l in lines:
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", l)
        if m and ours(m.group(3)):
            out.append("Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n" % (m.group(2), m.group(3), m.group(4)))
if not out:
    sys.exit("no Debian %s sources in the machine's apt configuration" % code)
open(sys.argv[1] + "/parts/deb-src.sources", "w").write("\n".join(out))
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)")
say "source package lists"
apt-get "${apt_opts[@]}" update -qq >&2

# Fetches and unpacks a source package with Debian's patches applied. The archive does not
# always hold every version its lists name (security updates move, diffs go missing): the
# listed versions are tried newest first, then the plain upstream tarball.
fetch() {
  local pkg=$1 dir=$work/src/$1 v
  mkdir -p "$dir"
  local versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -urV)
  [ -n "$versions" ] || { echo "no source package $pkg" >&2; exit 1; }
  for v in $versions; do
    if (cd "$dir" && apt-get "${apt_opts[@]}" source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      (cd "$dir" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
      sed -i "/^$pkg /d" "$prefix/SOURCES"
      echo "$pkg $v (Debian)" >>"$prefix/SOURCES"
      say "$pkg $v"
      return
    fi
  done
  for v in $versions; do
    local orig
    orig=$(ls "$dir"/"${pkg}"_"${v%%-*}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
    if [ -n "$orig" ]; then
      mkdir -p "$dir/tree"
      tar -xf "$orig" -C "$dir/tree" --strip-components=1
      sed -i "/^$pkg /d" "$prefix/SOURCES"
      echo "$pkg ${v%%-*} (upstream tarball; no complete Debian version in the archive)" >>"$prefix/SOURCES"
      say "$pkg ${v%%-*}, upstream tarball"
      return
    fi
  done
  echo "could not fetch the sources of $pkg" >&2
  exit 1
}

