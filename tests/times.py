#!/usr/bin/env python3
"""Where test.sh's time went: each phase with its seconds, then the slowest tests of each
family, read from the logs that test.sh keeps in build-logs/.
usage: tests/times.py LOG-FOLDER TOTAL-SECONDS"""
import os
import re
import sys

logs, total = sys.argv[1], int(sys.argv[2])
rows = [l.rstrip("\n").split("|") for l in open(os.path.join(logs, "phases")) if l.count("|") == 2]

print("\nphase                    seconds  result")
for name, secs, rc in rows:
    print(f"{name:<24} {int(secs):>7}  {'ok' if rc == '0' else 'FAILED'}")
print(f"{'total (wall clock)':<24} {total:>7}")

ctest_line = re.compile(r"Test\s+#\d+: (\S+) \.+\s*(?:\*+)?(\w+).*?([\d.]+) sec")
# In a verbose CTest log each line of a test's output starts with its number.
suite_line = re.compile(r"^(?:\d+: )?(?:GUI|Wine|fuzz) (\S+): (?:passed|FAILED|Done \d+ runs|ok)?.*?\((\d+)s\)")
lap_line = re.compile(r"^(?:\d+: )?-- (.+): (\d+) s so far")
print("\nslowest tests of each family (seconds)")
for name, _, _ in rows:
    path = os.path.join(logs, name + ".log")
    if not os.path.exists(path):
        continue
    times = []
    last_lap = 0
    for line in open(path, errors="replace"):
        if m := ctest_line.search(line):
            times.append((float(m.group(3)), m.group(1)))
        elif m := suite_line.search(line):
            times.append((float(m.group(2)), m.group(1)))
        elif m := lap_line.search(line):
            # The release test's laps count from its start.
            times.append((float(int(m.group(2)) - last_lap), m.group(1)))
            last_lap = int(m.group(2))
    if not any(n for _, n in times):
        continue
    # A suite script is one CTest test; its own tests are what is worth naming.
    inner = [t for t in times if not t[1].startswith("suite.")]
    times = sorted(inner or times, reverse=True)[:5]
    print(f"{name:<8} " + ", ".join(f"{n} {s:.0f}" for s, n in times))
