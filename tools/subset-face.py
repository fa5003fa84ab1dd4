#!/usr/bin/python3
# Makes the face the installer embeds from a system face: without TrueType hinting (the
# text is drawn with light hinting, which FreeType's auto-hinter does from the outlines)
# and, with --scripts, with only the letters of the scripts the installer's languages are
# written in; letters outside them come from the system's faces at run time. The result
# depends only on the input (no time stamp is written).
# usage: subset-face.py IN.ttf OUT.ttf [--scripts]
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# Latin (with Vietnamese), Greek, Cyrillic, punctuation, super- and subscripts, currency,
# letter-like symbols, number forms, arrows, mathematical operators, geometric shapes and
# the Latin ligatures.
SCRIPTS = [(0x0000, 0x052F), (0x1E00, 0x1EFF), (0x2000, 0x22FF), (0x2460, 0x24FF), (0x25A0, 0x25FF),
           (0xFB00, 0xFB06), (0xFEFF, 0xFEFF), (0xFFFC, 0xFFFD)]


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--scripts"):
        sys.exit("usage: subset-face.py IN.ttf OUT.ttf [--scripts]")
    font = TTFont(sys.argv[1], recalcTimestamp=False)
    cmap = font.getBestCmap()
    if len(sys.argv) == 4:
        unicodes = [u for u in cmap if any(a <= u <= b for a, b in SCRIPTS)]
    else:
        unicodes = list(cmap)
    options = subset.Options()
    options.hinting = False
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    sub = subset.Subsetter(options)
    sub.populate(unicodes=unicodes)
    sub.subset(font)
    font.save(sys.argv[2])


main()
