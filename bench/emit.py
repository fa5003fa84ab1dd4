#!/usr/bin/env python3
"""Setup output for the window benchmark: lines200, huge, bulk. Writes its start time to $BENCH_T0."""
import os, sys, time

mode = sys.argv[1]
with open(os.environ["BENCH_T0"], "w") as f:
    f.write(repr(time.time()))
out = sys.stdout.buffer
if mode == "lines200":
    for i in range(10**6):
        if i % 1000 == 0:
            out.write(b"[%d/9] A step of the setup\n" % (i // 1000 % 9 + 1))
        out.write(b"  line %d of the setup output, about as long as a compiler's lines usually are\n" % i)
        out.flush()
        time.sleep(0.005)
elif mode == "huge":
    chunk = b"x" * (1 << 20)
    for _ in range(20):
        out.write(chunk)
    out.write(b"\x1b[999999999C|\n")
    out.flush()
    time.sleep(2)
elif mode == "bulk":
    line = b"  CC      src/some/folder/a_file_with_a_long_name.c -o build/objects/a_file_with_a_long_name.o\n"
    block = line * (1 << 20 // len(line) + 1)
    total = 0
    while total < 100 << 20:
        out.write(block)
        total += len(block)
    out.flush()
