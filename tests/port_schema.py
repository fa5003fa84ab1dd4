#!/usr/bin/env python3
"""docs/launcher.schema.json and `vessora-port check` agree: the project's manifests and the
good fixtures pass both; each bad fixture is refused by both, and for the same value.

usage: port_schema.py PATH/TO/vessora-port SOURCE_DIR   (Debian's python3-jsonschema)
"""
import json
import pathlib
import re
import subprocess
import sys

import jsonschema

tool, source = sys.argv[1], pathlib.Path(sys.argv[2])
schema = json.loads((source / "docs/launcher.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
fixtures = source / "tests/data/manifests"
failures = []


def check(path):
    r = subprocess.run([tool, "check", str(path)], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def label(parts):
    """A schema error path as the checker names values: sources[0].dir"""
    out = ""
    for p in parts:
        out += f"[{p}]" if isinstance(p, int) else (("." if out else "") + p)
    return out


def schema_labels(doc):
    """The values the schema refuses; a missing key is named as the checker names it."""
    labels = set()
    for e in validator.iter_errors(doc):
        base = list(e.absolute_path)
        if e.validator == "required" and isinstance(e.instance, dict):
            labels.update(label(base + [k]) for k in e.validator_value if k not in e.instance)
        else:
            labels.add(label(base))
    return labels


def undescribed(node, where="#"):
    """Keys of the schema without a description: editors show it on completion."""
    found = []
    for key, sub in node.get("properties", {}).items():
        if "description" not in sub:
            found.append(f"{where}/{key}")
        found += undescribed(sub, f"{where}/{key}")
    for key in ("items", "additionalProperties"):
        if isinstance(node.get(key), dict):
            found += undescribed(node[key], f"{where}/{key}")
    return found


for path in undescribed(schema) + undescribed(schema["$defs"]["command"], "#/$defs/command"):
    failures.append(f"the schema's {path} has no description")

good = [source / "demo/launcher.json", source / "game/launcher.json"] + sorted((fixtures / "good").glob("*.json"))
for path in good:
    errors = [e.message for e in validator.iter_errors(json.loads(path.read_text()))]
    if errors:
        failures.append(f"{path.name}: the schema refuses it: {errors}")
    code, out = check(path)
    if code != 0 or "error:" in out:
        failures.append(f"{path.name}: vessora-port check exits with {code}:\n{out}")

bad = sorted((fixtures / "bad").glob("*.json"))
if not bad:
    failures.append(f"no bad fixtures under {fixtures}")
for path in bad:
    code, out = check(path)
    located = re.findall(r"^[^\n]*:\d+:\d+: error: (.*)$", out, re.M)
    if code != 1 or not located:
        failures.append(f"{path.name}: vessora-port check exits with {code} and reports no located error:\n{out}")
    try:
        doc = json.loads(path.read_text())
    except json.JSONDecodeError:
        continue  # neither can read it: refused by both
    labels = schema_labels(doc)
    if not labels:
        failures.append(f"{path.name}: the schema accepts it; vessora-port check says:\n{out}")
        continue
    # The root's own errors name no value; any other names one the checker names too.
    if "" not in labels and not any(any(m.startswith(f"`{l}`") for m in located) for l in labels):
        failures.append(f"{path.name}: the schema refuses {sorted(labels)}, the checker:\n{out}")

for args, want in ([[], 2], [["check"], 2], [["chek", "launcher.json"], 2], [["check", "a", "b"], 2],
                   [["check", str(fixtures / "missing.json")], 1]):
    r = subprocess.run([tool] + args, capture_output=True, text=True, timeout=60)
    if r.returncode != want:
        failures.append(f"vessora-port {' '.join(args)}: exit {r.returncode}, want {want}")

for f in failures:
    print("FAIL:", f)
print(f"{len(good)} good and {len(bad)} bad manifests; {len(failures)} failures")
sys.exit(1 if failures else 0)
