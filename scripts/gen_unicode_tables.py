#!/usr/bin/env python3
"""Writes the Unicode tables used by the regular-expression translator.

Reads the Unicode Character Database files of the Debian package unicode-data
(/usr/share/unicode by default) and writes C++ include files:

  regex/unicode_properties.inc  general categories (short and long names and
                                aliases), scripts (short and long names) and
                                binary properties, plus Any, ASCII, Assigned
  regex/unicode_blocks.inc      every block of Blocks.txt, by its name and its
                                aliases, with "In" and, where no category,
                                script or property has the name, without it
  regex/unicode_range_sets.inc  the scripts and binary properties that PCRE2
  regex/unicode_ranges.inc      does not know, and No_Block, as code point
                                ranges of this Unicode version: their names,
                                and the ranges

Which names PCRE2 knows is asked of the installed libpcre2-8 itself: each
script and binary property is compiled as \\p{name}. Every entry is keyed by its
loose form (letter case, blanks, "_" and "-" ignored) and the tables are sorted
by that key for binary search. The build does not run this script; its output
is committed. Run it again only to move to another Unicode or PCRE2 version:

    python3 scripts/gen_unicode_tables.py [UCD folder] [output folder]
"""
import ctypes
import os
import re
import sys


def loose(name):
    return re.sub(r"[\s_\-]", "", name).lower()


def data_lines(path):
    """The ';'-separated fields of each data line."""
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def code_range(field):
    first, _, last = field.partition("..")
    return int(first, 16), int(last or first, 16)


def read_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1) if m else "unknown"


def merged(ranges):
    out = []
    for first, last in sorted(ranges):
        if out and first <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], last))
        else:
            out.append((first, last))
    return out


class Pcre2:
    """Asks the installed PCRE2 which property names it knows."""

    UTF = 0x00080000
    UCP = 0x00020000
    CONFIG_VERSION = 11

    def __init__(self):
        self.lib = ctypes.CDLL("libpcre2-8.so.0")
        self.lib.pcre2_compile_8.restype = ctypes.c_void_p
        self.lib.pcre2_compile_8.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_size_t),
                                             ctypes.c_void_p]
        self.lib.pcre2_code_free_8.argtypes = [ctypes.c_void_p]
        buf = ctypes.create_string_buffer(64)
        self.lib.pcre2_config_8(self.CONFIG_VERSION, buf)
        self.version = buf.value.decode().split()[0]

    def knows(self, name):
        pattern = ("\\p{" + name + "}").encode()
        error, offset = ctypes.c_int(), ctypes.c_size_t()
        code = self.lib.pcre2_compile_8(pattern, len(pattern), self.UTF | self.UCP, ctypes.byref(error),
                                        ctypes.byref(offset), None)
        if code:
            self.lib.pcre2_code_free_8(code)
        return bool(code)


def property_ranges(ucd):
    """Code point ranges of every script and binary property, by long name."""
    ranges = {}

    def add(name, field):
        ranges.setdefault(name, []).append(code_range(field))

    for f in data_lines(os.path.join(ucd, "Scripts.txt")):
        add(f[1], f[0])
    for file in ("PropList.txt", "DerivedCoreProperties.txt", "DerivedNormalizationProps.txt",
                 "extracted/DerivedBinaryProperties.txt", "emoji/emoji-data.txt"):
        for f in data_lines(os.path.join(ucd, file)):
            if len(f) == 2:  # binary properties have no value field
                add(f[1], f[0])
    for f in data_lines(os.path.join(ucd, "CompositionExclusions.txt")):
        add("Composition_Exclusion", f[0])
    return ranges


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "regex")
    version = read_version(os.path.join(ucd, "Blocks.txt"))
    pcre2 = Pcre2()

    names = {}  # loose key -> (kind, canonical name)

    def add(name, kind, canonical):
        key = loose(name)
        if key in names and names[key] != (kind, canonical):
            sys.exit(f"loose name collision: {name!r} is {names[key]} and {(kind, canonical)}")
        names[key] = (kind, canonical)

    block_aliases = {}  # loose long name -> every alias
    for f in data_lines(os.path.join(ucd, "PropertyValueAliases.txt")):
        if f[0] == "gc":  # gc ; short ; long [; alias...]; PCRE2 knows the short names
            for n in f[1:]:
                add(n, "GeneralCategory", f[1])
        elif f[0] == "sc":  # sc ; short ; long [; alias...]; emitted by the long name
            for n in f[1:]:
                add(n, "Script", f[2])
        elif f[0] == "blk":  # blk ; short ; long [; alias...]
            block_aliases[loose(f[2])] = f[1:]

    section = None
    with open(os.path.join(ucd, "PropertyAliases.txt"), encoding="utf-8") as f:
        for raw in f:
            if raw.startswith("# ") and raw.rstrip().endswith("Properties"):
                section = raw[2:].strip()
                continue
            line = raw.split("#", 1)[0].strip()
            if line and section == "Binary Properties":
                fl = [x.strip() for x in line.split(";")]  # short ; long [; alias...]
                for n in fl:
                    add(n, "Binary", fl[1])

    add("Any", "Any", "Any")
    add("ASCII", "Ascii", "ASCII")
    add("Assigned", "Assigned", "Assigned")

    # What PCRE2 does not know is matched by ranges of this Unicode version.
    ranges = property_ranges(ucd)
    range_sets = {}
    for key, (kind, canonical) in list(names.items()):
        if kind in ("Script", "Binary") and not pcre2.knows(canonical):
            names[key] = ("Ranges", canonical)
            range_sets[canonical] = merged(ranges.get(canonical, []))

    blocks = {}  # loose key -> (block name, first, last)

    def add_block(key, entry):
        if key in blocks and blocks[key] != entry:
            sys.exit(f"loose name collision for block {entry[0]!r} and {blocks[key][0]!r}")
        blocks[key] = entry

    for f in data_lines(os.path.join(ucd, "Blocks.txt")):
        first, last = code_range(f[0])
        entry = (f[1], first, last)
        aliases = block_aliases.get(loose(f[1]))
        if aliases is None:
            sys.exit(f"block {f[1]!r} has no entry in PropertyValueAliases.txt")
        for n in [f[1]] + aliases:
            key = loose("In" + n)
            if key in names:
                sys.exit(f"loose name collision for block {n!r}")
            add_block(key, entry)
    bare = {}
    for f in data_lines(os.path.join(ucd, "Blocks.txt")):
        first, last = code_range(f[0])
        entry = (f[1], first, last)
        for n in [f[1]] + block_aliases[loose(f[1])]:
            key = loose(n)
            if key not in names:  # a category, script or property of that name comes first
                bare[key] = entry
    for key, entry in bare.items():
        add_block(key, entry)

    # No_Block, the code points outside every block, is a value of the same property.
    gaps, next_free = [], 0
    for _, first, last in sorted(set(blocks.values()), key=lambda e: e[1]):
        if first > next_free:
            gaps.append((next_free, first - 1))
        next_free = last + 1
    if next_free <= 0x10FFFF:
        gaps.append((next_free, 0x10FFFF))
    range_sets["No_Block"] = gaps
    for n in block_aliases[loose("No_Block")]:
        if loose("In" + n) in blocks or loose(n) in blocks:
            sys.exit(f"loose name collision for block {n!r}")
        add("In" + n, "Ranges", "No_Block")
        if loose(n) not in names:
            add(n, "Ranges", "No_Block")

    header = (
        f"// Generated by scripts/gen_unicode_tables.py from the Unicode Character Database {version}.\n"
        "// Do not edit; run the script again instead.\n"
    )
    with open(os.path.join(out, "unicode_properties.inc"), "w", encoding="utf-8") as f:
        f.write(header)
        f.write("// Sorted by the loose key: {loose key, kind, canonical name}\n")
        for key in sorted(names):
            kind, canonical = names[key]
            f.write(f'{{"{key}", UnicodePropertyKind::{kind}, "{canonical}"}},\n')
    with open(os.path.join(out, "unicode_blocks.inc"), "w", encoding="utf-8") as f:
        f.write(header)
        f.write("// Sorted by the loose key: {loose key, block name, first, last}\n")
        for key in sorted(blocks):
            name, first, last = blocks[key]
            f.write(f'{{"{key}", "{name}", 0x{first:04X}, 0x{last:04X}}},\n')
    offsets = []
    with open(os.path.join(out, "unicode_ranges.inc"), "w", encoding="utf-8") as f:
        f.write(header)
        f.write(f"// The ranges of the sets of unicode_range_sets.inc, which PCRE2 {pcre2.version} does not know.\n")
        count = 0
        for name in sorted(range_sets):
            offsets.append((name, count, len(range_sets[name])))
            f.write(f"// {name}\n")
            for first, last in range_sets[name]:
                f.write(f"{{0x{first:04X}, 0x{last:04X}}},\n")
            count += len(range_sets[name])
    with open(os.path.join(out, "unicode_range_sets.inc"), "w", encoding="utf-8") as f:
        f.write(header)
        f.write(f"// The scripts and binary properties PCRE2 {pcre2.version} does not know, and No_Block, sorted by name:\n")
        f.write("// {name, offset of the first range in unicode_ranges.inc, number of ranges}\n")
        for name, offset, n in offsets:
            f.write(f'{{"{name}", {offset}, {n}}},\n')
    print(f"{len(names)} property names, {len(blocks)} block names, {len(range_sets)} sets as ranges "
          f"(Unicode {version}, PCRE2 {pcre2.version})")


if __name__ == "__main__":
    main()
