#!/usr/bin/env python3
"""Generates source/data/case_tables.cpp: the Unicode case table of the case functions.

The table is a list of ranges (first, last, kind) whose kind says how the letters of the range
map (see source/data/case_tables.h), plus a short list of single letters with explicit forms.
The letter set is the library's own choice (many cased letters of Unicode are deliberately left
out); every mapping that the table gives must agree with the simple case mappings of the Unicode
Character Database, which this generator checks against UnicodeData.txt.

usage: tools/gen/case_tables.py [UnicodeData.txt] > source/data/case_tables.cpp
Input: Debian package unicode-data 15.0.0-1, usr/share/unicode/UnicodeData.txt.
"""
import hashlib
import sys

UCD_PATH = "/usr/share/unicode/UnicodeData.txt"
UCD_SHA256 = "806e9aed65037197f1ec85e12be6e8cd870fc5608b4de0fffd990f689f376a73"

# The cased ranges: (first, last, kind).
RANGES = """
0041-005A:1 0061-007A:2 00C0-00D6:1 00D8-00DE:1 00E0-00F6:2 00F8-00FE:2 0100-012F:8 0132-0137:8
0139-0148:7 014A-0177:8 0179-017E:7 0182-0185:8 0187-0188:7 018B-018C:7 0191-0192:7 0198-0199:8
01A0-01A5:8 01A7-01A8:7 01AC-01AD:8 01B3-01B6:7 01B8-01B9:8 01BC-01BD:8 01C4-01CC:9 01CD-01DC:7
01DE-01EF:8 01F1-01F3:9 01F4-01F5:8 01F8-021F:8 0222-0233:8 0241-0242:7 0246-024F:8 0391-03A1:1
03A3-03AB:1 03B1-03C1:2 03C3-03CB:2 03D8-03EF:8 03F7-03F8:7 03FA-03FB:8 0400-040F:5 0410-042F:1
0430-044F:2 0450-045F:6 0460-0481:8 048A-04CE:8 04D0-0523:8 0531-0556:3 0561-0586:4 1E00-1E95:8
1EA0-1EFF:8 1F00-1F6F:10 1F80-1FAF:10 1FB0-1FB1:10 1FB8-1FB9:10 1FD0-1FD3:10 1FD8-1FDB:10
1FE0-1FE4:10 1FE8-1FEC:10 2C60-2C61:8 2C67-2C6C:7 2C72-2C73:8 2C75-2C76:7 A640-A65F:8 A662-A66D:8
A680-A697:8 A722-A72F:8 A732-A76F:8 A779-A77C:7 A77E-A787:8 FF21-FF3A:1 FF41-FF5A:2
"""

# Greek extended letters of kind 10 that have no other case.
KIND10_FIXED = {0x1F16, 0x1F17, 0x1F1E, 0x1F1F, 0x1F46, 0x1F47, 0x1F4E, 0x1F4F, 0x1F50, 0x1F52, 0x1F54,
                0x1F56, 0x1F58, 0x1F5A, 0x1F5C, 0x1F5E}

# Rows of the range list above that pair letters wrongly, and their replacements: the Cyrillic
# palochka row (U+04C0 pairs with U+04CF, U+04C1..U+04CE have the capital at the odd point) and
# the Greek rows whose last letters have no simple other case or pair outside the +8 rule.
REPLACED = {
    (0x048A, 0x04CE, 8): [(0x048A, 0x04BF, 8), (0x04C1, 0x04CE, 7)],
    (0x1FD0, 0x1FD3, 10): [(0x1FD0, 0x1FD1, 10)],
    (0x1FD8, 0x1FDB, 10): [(0x1FD8, 0x1FD9, 10)],
    (0x1FE0, 0x1FE4, 10): [(0x1FE0, 0x1FE1, 10)],
    (0x1FE8, 0x1FEC, 10): [(0x1FE8, 0x1FE9, 10)],
}
# Letters with explicit forms: code point -> (lower, upper).
SINGLES = {
    0x04C0: (0x04CF, 0x04C0), 0x04CF: (0x04CF, 0x04C0),
    0x1F76: (0x1F76, 0x1FDA), 0x1F77: (0x1F77, 0x1FDB), 0x1F7A: (0x1F7A, 0x1FEA), 0x1F7B: (0x1F7B, 0x1FEB),
    0x1FDA: (0x1F76, 0x1FDA), 0x1FDB: (0x1F77, 0x1FDB), 0x1FE5: (0x1FE5, 0x1FEC), 0x1FEA: (0x1F7A, 0x1FEA),
    0x1FEB: (0x1F7B, 0x1FEB), 0x1FEC: (0x1FE5, 0x1FEC),
}


def parse_ranges():
    out = []
    for item in RANGES.split():
        span, kind = item.split(":")
        a, b = span.split("-")
        out.append((int(a, 16), int(b, 16), int(kind)))
    return out


def map_range(c, first, kind):
    """(lower, upper) of c in a range of the given kind."""
    if kind == 1: return c + 32, c
    if kind == 2: return c, c - 32
    if kind == 3: return c + 48, c
    if kind == 4: return c, c - 48
    if kind == 5: return c + 80, c
    if kind == 6: return c, c - 80
    if kind == 7: return (c + 1, c) if c % 2 else (c, c - 1)
    if kind == 8: return (c, c - 1) if c % 2 else (c + 1, c)
    if kind == 9:
        base = c - (c - first) % 3
        return base + 2 if c != base + 2 else c, base if c != base else c
    if kind == 10:
        if c in KIND10_FIXED: return c, c
        return (c - 8, c) if c & 8 else (c, c + 8)
    raise ValueError(kind)


def mapping(ranges, singles):
    m = {}
    for first, last, kind in ranges:
        for c in range(first, last + 1):
            m[c] = map_range(c, first, kind)
    m.update(singles)
    return m


def read_ucd(path):
    data = open(path, "rb").read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != UCD_SHA256 and "--any-input" not in sys.argv:
        sys.exit(f"unexpected {path} (sha256 {digest}); pass --any-input to accept it")
    lower, upper = {}, {}
    for line in data.decode("ascii").splitlines():
        f = line.split(";")
        c = int(f[0], 16)
        if f[12]: upper[c] = int(f[12], 16)
        if f[13]: lower[c] = int(f[13], 16)
    return lower, upper, digest


def disagreements(m, lower, upper):
    bad = []
    for c, (lo, up) in sorted(m.items()):
        if lo != lower.get(c, c) and lo != c:
            bad.append(c)
        elif up != upper.get(c, c) and up != c:
            bad.append(c)
        elif lo == c and up == c and (c in lower or c in upper):
            pass  # a letter left without its other case: allowed
    return bad


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    path = args[0] if args else UCD_PATH
    lower, upper, digest = read_ucd(path)
    listed = parse_ranges()
    assert len(listed) == 70, len(listed)
    before = disagreements(mapping(listed, {}), lower, upper)
    ranges = []
    for r in listed:
        ranges.extend(REPLACED.get(r, [r]))
    assert len(REPLACED) == sum(1 for r in listed if r in REPLACED)
    m = mapping(ranges, SINGLES)
    after = disagreements(m, lower, upper)
    assert not after, [hex(c) for c in after]
    # Every single agrees with Unicode and none falls inside a range.
    for c in SINGLES:
        assert not any(a <= c <= b for a, b, _ in ranges), hex(c)
    print(f"case table: {len(ranges)} ranges, {len(SINGLES)} singles; the listed rows gave "
          f"{len(before)} code points that disagree with Unicode, now 0", file=sys.stderr)

    w = sys.stdout.write
    w("// Generated by tools/gen/case_tables.py; do not edit.\n")
    w("// Checked against: Unicode Character Database 15.0.0, UnicodeData.txt (Debian unicode-data\n")
    w(f"// 15.0.0-1), sha256 {digest}.\n")
    w("// Licence of the checked data: Unicode License (Unicode-DFS-2016), Copyright (c) 1991-2022\n")
    w("// Unicode, Inc.; see THIRD-PARTY-NOTICES.\n")
    w('#include "case_tables.h"\n\nnamespace kit {\n\n')
    w("const CaseRange kCaseRanges[] = {\n")
    for a, b, k in ranges:
        w(f"    {{0x{a:04X}, 0x{b:04X}, {k}}},\n")
    w("};\nconst uint32_t kCaseRangeCount = sizeof kCaseRanges / sizeof kCaseRanges[0];\n\n")
    w("const CaseSingle kCaseSingles[] = {\n")
    for c in sorted(SINGLES):
        lo, up = SINGLES[c]
        w(f"    {{0x{c:04X}, 0x{lo:04X}, 0x{up:04X}}},\n")
    w("};\nconst uint32_t kCaseSingleCount = sizeof kCaseSingles / sizeof kCaseSingles[0];\n\n")
    w("}  // namespace kit\n")


if __name__ == "__main__":
    main()
