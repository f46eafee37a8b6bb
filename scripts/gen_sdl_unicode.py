#!/usr/bin/env python3
"""Rewrites the character class tables of the SDLang reader in sdl/sdl_unicode.cpp.

Reads UnicodeData.txt of the Debian package unicode-data and replaces the bodies of
kLetterRanges (general categories Lu, Ll, Lt, Lm, Lo), kDigitRanges (Nd) and kSpaceRanges
(Zs): the code points of each class, a "<..., First>" and "<..., Last>" pair of lines
standing for every code point between them, merged into runs of adjacent code points,
sorted, packed into lines of at most 110 columns. The rest of the file is left as it is.
The build does not run this script; its output is committed. Run it again only to move to
another Unicode version (and update the version named in the file's comment):

    python3 scripts/gen_sdl_unicode.py [UnicodeData.txt] [sdl_unicode.cpp]
"""
import os
import re
import sys

CLASSES = {
    "kLetterRanges": {"Lu", "Ll", "Lt", "Lm", "Lo"},
    "kDigitRanges": {"Nd"},
    "kSpaceRanges": {"Zs"},
}
LINE_LIMIT = 110


def categories(path):
    cats = {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            if len(fields) < 3:
                continue
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            start = first if name.endswith(", Last>") else cp
            for c in range(start, cp + 1):
                cats[c] = cat
    return cats


def runs(cats, wanted):
    out = []
    for c in sorted(c for c, cat in cats.items() if cat in wanted):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def body(ranges):
    lines = []
    line = ""
    for first, last in ranges:
        item = "{0x%X, 0x%X}," % (first, last)
        if line and len(line) + 1 + len(item) > LINE_LIMIT:
            lines.append(line)
            line = ""
        line = line + " " + item if line else "    " + item
    lines.append(line)
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    data = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "sdl", "sdl_unicode.cpp")
    cats = categories(data)
    with open(target, encoding="utf-8") as f:
        text = f.read()
    for name, wanted in CLASSES.items():
        pattern = re.compile(r"(constexpr CodeRange %s\[\] = \{\n)(.*?)(\n\};)" % name, re.S)
        if not pattern.search(text):
            sys.exit("gen_sdl_unicode: no table %s in %s" % (name, target))
        text = pattern.sub(lambda m: m.group(1) + body(runs(cats, wanted)) + m.group(3), text, count=1)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
