#!/usr/bin/env python3
"""The README's layout table, from each source file's opening comment.

  scripts/layout.py          rewrite the table between its markers in README.md
  scripts/layout.py --check  exit 1 when the table is stale, or a file opens without a comment
"""
import os, re, subprocess, sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- layout: written by scripts/layout.py from each file's opening comment -->"
END = "<!-- end of layout -->"


def opening(path):
    """The first comment block, before any code (#pragma, #include and blank lines aside)."""
    lines = []
    for line in open(os.path.join(top, path), encoding="utf-8"):
        s = line.strip()
        if s.startswith("//"):
            lines.append(s[2:].strip())
        elif lines:
            break
        elif s and not s.startswith(("#pragma", "#include", "#if", "#endif", "#define")):
            return ""
    return " ".join(lines)


def first_sentence(text):
    m = re.match(r"(.+?[.])(\s|$)", text)
    s = m.group(1) if m else text
    return s.rstrip(".").replace("|", "\\|")


def rows():
    files = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard", "src"], cwd=top, text=True).split()
    stems = {}
    for f in sorted(files):
        if not re.search(r"\.(h|cpp|c)$", f):
            continue
        stems.setdefault(os.path.splitext(f)[0], []).append(f)
    out, missing = [], []
    for stem, fs in sorted(stems.items()):
        fs.sort(key=lambda f: not f.endswith(".h"))  # the header says it first
        text = next((t for t in map(opening, fs) if t), "")
        if not text:
            missing.extend(fs)
            continue
        rel = stem[len("src/"):]
        exts = [os.path.splitext(f)[1][1:] for f in fs]
        name = rel + ("." + exts[0] if len(exts) == 1 else ".{" + ",".join(exts) + "}")
        out.append(f"| `{name}` | {first_sentence(text)} |")
    return out, missing


def table():
    r, missing = rows()
    return "\n".join([BEGIN, "| File | What it holds |", "|---|---|", *r, END]), missing


def main():
    readme = os.path.join(top, "README.md")
    text = open(readme, encoding="utf-8").read()
    new, missing = table()
    if missing:
        print("files without an opening comment: " + " ".join(missing), file=sys.stderr)
    a, b = text.find(BEGIN), text.find(END)
    if a < 0 or b < 0:
        sys.exit("README.md has no layout markers")
    updated = text[:a] + new + text[b + len(END):]
    if "--check" in sys.argv[1:]:
        if updated != text:
            print("README.md's layout table is stale: run scripts/layout.py", file=sys.stderr)
        sys.exit(1 if missing or updated != text else 0)
    open(readme, "w", encoding="utf-8").write(updated)
    sys.exit(1 if missing else 0)


main()
