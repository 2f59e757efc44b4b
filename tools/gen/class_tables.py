#!/usr/bin/env python3
"""Generates source/data/class_tables.cpp: the character classification tables.

Every class is stated here by Unicode code point. Each multi-byte charset gets its own tables of
the same characters as far as it can encode them, keyed by that charset's sequence numbers:
  UTF-8    code point + 128;
  GB18030  256 + index of the byte form (the BMP mapping of the GB18030 tables, four-byte forms of
           U+10000 and above by their linear value);
  BIG5     256 + index of every two-byte position whose decoded code point is in the class.
The GB18030 and BIG5 mappings are read from the generated codec tables source/data/
gb18030_tables.cpp and big5_tables.cpp, so that classification and the codecs always agree.
Consecutive sequence numbers with the same value are merged into ranges.

Run from the repository root:  python3 tools/gen/class_tables.py
Writes source/data/class_tables.cpp and prints the counts it checked.
"""
import hashlib
import os
import re
import sys

GB_TABLES = os.path.join("source", "data", "gb18030_tables.cpp")
BIG5_TABLES = os.path.join("source", "data", "big5_tables.cpp")
OUTPUT = os.path.join("source", "data", "class_tables.cpp")


def fail(message):
    sys.exit("class_tables.py: " + message)


def cps(text):
    """'00A0 2002-200B ...' -> list of code points."""
    out = []
    for item in text.split():
        if "-" in item:
            a, b = item.split("-")
            out.extend(range(int(a, 16), int(b, 16) + 1))
        else:
            out.append(int(item, 16))
    return out


# ---- the classes, by code point ----

BLANKS = cps("00A0 0F0B 0F0C 1680 2002-200B 202F 2060 3000 303F E5E5 FEFF")
BIG5_BLANKS = cps("3000 E5E5")

PUNCT_MARKS = [  # (class out, code points); earlier rows win
    (ord("."), "0589 06D4 0700-0702 0DF4 0E5A 0E5B 0F0D 0F0E 10FB 1362 169C 17D4 17D5 1803 1805 1809 3002 "
               "FE52 FF0E FF61"),
    (ord(","), "055D 060C 0F14 1363 1802 1808 FE50 FF0C"),
    (ord(";"), "061B 1364 204F FE54 FF1B"),
    (ord("?"), "00BF 037E 055E 061F 1367 1945 2047 2049 FE56 FF1F"),
    (ord("!"), "00A1 055C 1944 203C 2048 FE57 FF01"),
    (255, "2018 201C 3008 300A 300C 300E 3010 3014 3016 FE35 FE37 FE39 FE3B FE3D FE3F FE41 FE43 FE59 FE5B "
          "FE5D FE64"),
    (0, "2013-2015 2019 201D 2026 2236 3001 3009 300B 300D 300F 3011 3015 3017 30FC "
        + " ".join("%04X" % c for c in range(0xFE36, 0xFE45, 2))
        + " FE51 FE55 FE5A FE5C FE5E-FE63 FE65 FE66 FE68 FE6B FF02 FF03 FF06-FF0F FF1A-FF20 FF5B-FF5E"),
]
BIG5_PUNCT_DROPPED = cps("00A1 00BF 2015")
BIG5_PUNCT_ADDED = [(0x2500, 0)]

# Ideographs of UTF-8 and BIG5 text (decoded), and of GB18030 forms outside the two-byte areas.
IDEOGRAPHS = [(0x4E00, 0x9FAF), (0x20000, 0x2A6DF), (0x2F800, 0x2FA1F), (0x2E80, 0x2FDF), (0x3041, 0x3096),
              (0x30A1, 0x30FA), (0x3131, 0x3163), (0x3165, 0x318E), (0x31F0, 0x31FF), (0x3400, 0x4DBF),
              (0xA000, 0xA4CF), (0xAC00, 0xD7AF), (0xF900, 0xFAFF), (0xFF66, 0xFF9D), (0xFFA1, 0xFFDC)]

# Letter ranges "first-last:block" of UTF-8 and GB18030 text.
LETTER_RANGES = """
00C0-00D6:0 00D8-00F6:0 00F8-02AF:0 0300-0357:0 035D-036F:0 0388-038A:370 038E-03A1:370 03A3-03CE:370
03D0-03FB:370 0400-0481:400 0483-0487:400 048A-0523:400 0531-0556:530 0561-0587:530 0591-05A1:590
05A3-05B9:590 05D0-05F2:590 0610-061A:600 0621-065E:600 066E-06D3:600 06D5-06DC:600 06DF-06E4:600
06E7-06E8:600 06EA-06EF:600 06FA-06FC:600 0710-074A:700 074D-074F:700 0750-077F:600 0780-07B1:780
0901-0939:900 093C-094D:900 0950-0954:900 0958-0963:900 0981-0983:980 0985-098C:980 0993-09B0:980
09B6-09B9:980 09BC-09C4:980 09CB-09CD:980 09DF-09E3:980 0A01-0A03:A00 0A05-0A0A:A00 0A13-0A28:A00
0A2A-0A30:A00 0A3E-0A42:A00 0A4B-0A4D:A00 0A59-0A5C:A00 0A70-0A74:A00 0A81-0A83:A80 0A85-0A8D:A80
0A8F-0A91:A80 0A93-0AA8:A80 0AAA-0AB0:A80 0AB5-0AB9:A80 0ABC-0AC5:A80 0AC7-0AC9:A80 0ACB-0ACD:A80
0AE0-0AE3:A80 0B01-0B03:B00 0B05-0B0C:B00 0B13-0B28:B00 0B2A-0B30:B00 0B35-0B39:B00 0B3C-0B43:B00
0B4B-0B4D:B00 0B5F-0B61:B00 0B85-0B8A:B80 0B8E-0B90:B80 0B92-0B95:B80 0BA8-0BAA:B80 0BAE-0BB5:B80
0BB7-0BB9:B80 0BBE-0BC2:B80 0BC6-0BC8:B80 0BCA-0BCD:B80 0C01-0C03:C00 0C05-0C0C:C00 0C0E-0C10:C00
0C12-0C28:C00 0C2A-0C33:C00 0C35-0C39:C00 0C3E-0C44:C00 0C46-0C48:C00 0C4A-0C4D:C00 0C85-0C8C:C80
0C8E-0C90:C80 0C92-0CA8:C80 0CAA-0CB3:C80 0CB5-0CB9:C80 0CBC-0CC4:C80 0CC6-0CC8:C80 0CCA-0CCD:C80
0D05-0D0C:D00 0D0E-0D10:D00 0D12-0D28:D00 0D2A-0D39:D00 0D3E-0D43:D00 0D46-0D48:D00 0D4A-0D4D:D00
0D85-0D96:D80 0D9A-0DB1:D80 0DB3-0DBB:D80 0DC0-0DC6:D80 0DCF-0DD4:D80 0DD8-0DDF:D80 0E01-0E3A:E00
0E40-0E4F:E00 0E94-0E97:E80 0E99-0E9F:E80 0EA1-0EA3:E80 0EAD-0EB9:E80 0EBB-0EBD:E80 0EC0-0EC4:E80
0EC8-0ECD:E80 0F40-0F6C:F00 0F71-0F8B:F00 0F90-0FBC:F00 1000-1021:1000 1023-1027:1000 102C-1032:1000
1036-1039:1000 1040-1049:1000 10A0-10C5:10A0 10D0-10F8:10A0 13A0-13F4:13A0 1681-1694:1680
16A0-16EA:16A0 1700-170C:1700 170E-1714:1700 1720-1734:1720 1740-1753:1740 1760-176C:1760
176E-1770:1760 1780-17D2:1780 1820-18AA:1800 1900-191C:1900 1920-192B:1900 1930-193B:1900
1950-196D:1950 1970-1974:1950 1D00-1D25:0 1D26-1D2A:370 1D2C-1D5C:0 1D5D-1D61:370 1D62-1D65:0
1D66-1D6A:370 1E00-1EFF:0 1F00-1F15:370 1F18-1F1D:370 1F20-1F45:370 1F48-1F4D:370 1F50-1F57:370
1F5F-1F7D:370 1F80-1FB4:370 1FB6-1FBC:370 1FC2-1FC4:370 1FC6-1FCC:370 1FD0-1FD3:370 1FD6-1FDB:370
1FE0-1FEC:370 1FF2-1FF4:370 1FF6-1FFC:370 2C60-2C6F:0 2C71-2C7D:0 2DE0-2DFF:400 A640-A65F:400
A662-A66D:400 A67C-A67D:400 A680-A697:400 A720-A787:0 A7FB-A7FF:0 F300-F8FF:F00 FB00-FB06:0
FB50-FBB1:600 FBD3-FD3D:600 FD50-FD8F:600 FD92-FDC7:600 FDF0-FDFB:600 FE20-FE23:0 FE80-FEFC:600
FF21-FF3A:0 FF41-FF5A:0
"""
LETTER_SINGLES = {
    0x0: "1D6B", 0x370: "0386 038C 1F59 1F5B 1F5D", 0x400: "1D2B", 0x590: "05BB 05BC 05BF 05C1 05C2 05C4",
    0x600: "06FF", 0x980: "098F 0990 09B2 09C7 09C8 09D7 09DC 09DD 09F0 09F1",
    0xA00: "0A0F 0A10 0A32 0A33 0A35 0A36 0A38 0A39 0A3C 0A47 0A48 0A5E", 0xA80: "0AB2 0AB3 0AD0",
    0xB00: "0B0F 0B10 0B32 0B33 0B47 0B48 0B56 0B57 0B5C 0B5D 0B70 0B71",
    0xB80: "0B82 0B83 0B99 0B9A 0B9C 0B9E 0B9F 0BA3 0BA4 0BD7", 0xC00: "0C55 0C56 0C60 0C61",
    0xC80: "0C82 0C83 0CD5 0CD6 0CDE 0CE0 0CE1", 0xD00: "0D02 0D03 0D57 0D60 0D61",
    0xD80: "0D82 0D83 0DBD 0DCA 0DD6 0DF2 0DF3",
    0xE80: "0E81 0E82 0E84 0E87 0E88 0E8A 0E8D 0EA5 0EA7 0EAA 0EAB 0EC6 0EDC 0EDD", 0x1000: "1029 102A",
    0x1760: "1772 1773", 0x1780: "17DD",
}
LETTER_PRIVATE = (0xF0000, 0xF1645, 0xF00)
BIG5_LETTERS = {
    0x0: "00C0 00C1 00C8-00CA 00D2 00D3 00E0 00E1 00E8-00EA 00EC 00ED 00F2 00F3 00F8-00FA 00FC 0100 0101 "
         "0112 0113 011A 011B 012B 014B-014D 0153 016B 01CD 01CE 01D0-01D2 01D4 01D6 01D8 01DA 01DC 0250 "
         "0251 0254 025B 0261 026A 0275 0283 028A 1EC0 1EC1 FF21-FF3A FF41-FF5A 00AF 1EBE 1EBF",
    0x370: "0391-03A1 03A3-03A9 03B1-03C1 03C3-03C9",
    0x400: "0401 0410-044F 0451",
}

# Digit runs: (first code point of ten, block). The Myanmar digits are U+1040..U+1049 (U+1050..
# U+1059 are letters).
GB_DIGITS = [(0xFF10, 0), (0x0660, 0x600), (0x0966, 0x900), (0x09E6, 0x980), (0x0A66, 0xA00), (0x0AE6, 0xA80),
             (0x0B66, 0xB00), (0x0BE6, 0xB80), (0x0C66, 0xC00), (0x0CE6, 0xC80), (0x0D66, 0xD00), (0x0E50, 0xE00),
             (0x0ED0, 0xE80), (0x0F20, 0xF00), (0x1040, 0x1000), (0x17E0, 0x1780), (0x1810, 0x1800),
             (0x1946, 0x1900)]
UTF8_DIGITS = [(0x0660, 0), (0x06F0, 0x600)] + GB_DIGITS[2:]
BIG5_DIGITS = [(0xFF10, 0)]

COMMAS = [(0xFF0C, 0xFF00), (0xFE50, 0xFF00)]
DOTS = [(0xFF0E, 0xFF00), (0xFE52, 0xFF00)]


# ---- the charsets' numberings ----

def array_body(text, name):
    m = re.search(r"\b" + name + r"\[[^\]]*\]\s*=\s*\{(.*?)\n\};", text, re.S)
    if not m:
        fail("no array %s" % name)
    return m.group(1)


def pairs(body, width):
    rows = re.findall(r"\{([^{}]*)\}", body)
    out = []
    for r in rows:
        vals = [int(v, 0) for v in r.split(",")]
        assert len(vals) == width, r
        out.append(vals)
    return out


def read(path):
    try:
        data = open(path, "rb").read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))
    return data.decode("utf-8"), hashlib.sha256(data).hexdigest()


def gb18030_sequences():
    """code point -> GB18030 sequence number, for the BMP from the codec tables."""
    text, digest = read(GB_TABLES)
    seq = {}
    for code, index, length in pairs(array_body(text, "kGbRanges"), 3):
        for k in range(length):
            seq[code + k] = 256 + index + k
    for code, index in pairs(array_body(text, "kGbSingles"), 2):
        if code:
            seq[code] = 256 + index
    if len(seq) != 63360 or sorted(seq.values()) != list(range(256, 256 + 63360)):
        fail("GB18030 tables do not map the BMP one to one")
    return seq, digest


def gb18030_sequence(seq, c):
    if c < 0x80:
        return c
    if c >= 0x10000:
        return 24196 + 15 * 12600 + (c - 0x10000)  # four-byte forms from 90 30 81 30
    return seq.get(c)


def big5_positions():
    """code point -> list of BIG5 sequence numbers of the two-byte positions that decode to it."""
    text, digest = read(BIG5_TABLES)
    body = array_body(text, "kBig5Decode")
    values = [int(v, 0) for v in re.findall(r"0x[0-9A-Fa-f]+|\b\d+\b", body)]
    if len(values) != 23814:
        fail("BIG5 decoding array has %d entries" % len(values))
    where = {}
    for index, c in enumerate(values):
        if c:
            where.setdefault(c, []).append(256 + index)
    return where, digest


# ---- building ----

def merge(items, chain):
    """items: list of (sequence, value); chain(prev_value, value) says whether value continues a run
    whose last value was prev_value. Returns [(first, last, value_of_first)]."""
    items = sorted(set(items))
    seqs = [s for s, _ in items]
    if len(seqs) != len(set(seqs)):
        fail("a sequence number has two values")
    out = []
    for s, v in items:
        if out and out[-1][1] + 1 == s and chain(out[-1][3], v):
            out[-1][1] = s
            out[-1][3] = v
        else:
            out.append([s, s, v, v])
    return [(a, b, v) for a, b, v, _ in out]


def same(a, b):
    return a == b


def digit_chain(a, b):
    return (a & 0xFFFFFF) == (b & 0xFFFFFF) and (b >> 24) == (a >> 24) + 1


def letter_list():
    items = []
    count = 0
    for item in LETTER_RANGES.split():
        span, block = item.split(":")
        a, b = span.split("-")
        items.extend((c, int(block, 16)) for c in range(int(a, 16), int(b, 16) + 1))
        count += 1
    if count != 182:
        fail("%d letter ranges" % count)
    for block, text in LETTER_SINGLES.items():
        items.extend((c, block) for c in cps(text))
    items.extend((c, LETTER_PRIVATE[2]) for c in range(LETTER_PRIVATE[0], LETTER_PRIVATE[1] + 1))
    return items


def punct_list(big5=False):
    chosen = {}
    for mark, text in PUNCT_MARKS:
        for c in cps(text):
            chosen.setdefault(c, mark)
    if big5:
        for c in BIG5_PUNCT_DROPPED:
            chosen.pop(c, None)
        for c, mark in BIG5_PUNCT_ADDED:
            chosen.setdefault(c, mark)
    return sorted(chosen.items())


def digit_list(runs):
    return [(first + k, (k << 24) | block) for first, block in runs for k in range(10)]


def in_charset(items, to_seq):
    out = []
    for c, v in items:
        for s in to_seq(c):
            out.append((s, v))
    return out


def main():
    gb, gb_digest = gb18030_sequences()
    big5, big5_digest = big5_positions()

    def utf8(c):
        return [c + 128]

    def gb18030(c):
        s = gb18030_sequence(gb, c)
        return [s] if s is not None else []

    def big5_seq(c):
        return big5.get(c, [])

    letters = letter_list()
    big5_letters = [(c, b) for b, text in BIG5_LETTERS.items() for c in cps(text)]
    rows = {}
    rows["Blank"] = [merge(in_charset([(c, 0) for c in BLANKS], gb18030), same),
                     merge(in_charset([(c, 0) for c in BIG5_BLANKS], big5_seq), same),
                     merge(in_charset([(c, 0) for c in BLANKS], utf8), same)]
    rows["Punct"] = [merge(in_charset(punct_list(), gb18030), same),
                     merge(in_charset(punct_list(True), big5_seq), same),
                     merge(in_charset(punct_list(), utf8), same)]
    rows["Letter"] = [merge(in_charset(letters, gb18030), same),
                      merge(in_charset(big5_letters, big5_seq), same),
                      merge(in_charset(letters, utf8), same)]
    rows["Digit"] = [merge(in_charset(digit_list(GB_DIGITS), gb18030), digit_chain),
                     merge(in_charset(digit_list(BIG5_DIGITS), big5_seq), digit_chain),
                     merge(in_charset(digit_list(UTF8_DIGITS), utf8), digit_chain)]
    rows["Comma"] = [merge(in_charset(COMMAS, gb18030), same), merge(in_charset(COMMAS, big5_seq), same),
                     merge(in_charset(COMMAS, utf8), same)]
    rows["Dot"] = [merge(in_charset(DOTS, gb18030), same), merge(in_charset(DOTS, big5_seq), same),
                   merge(in_charset(DOTS, utf8), same)]
    # Four-byte forms of the supplementary ranges are decided by their bytes, not by the table.
    ideo_items = [(c, 0) for a, b in IDEOGRAPHS if b < 0x10000 for c in range(a, b + 1)]
    gb_ideographs = merge(in_charset(ideo_items, gb18030), same)

    # Checks.
    if len(gb_ideographs) != 38:
        fail("%d GB18030 ideograph ranges" % len(gb_ideographs))
    if big5.get(0xE5E5) is None or big5.get(0x2500) is None:
        fail("BIG5 lacks U+E5E5 or U+2500")
    for c in BIG5_PUNCT_DROPPED:
        if c in big5:
            fail("BIG5 decodes to U+%04X" % c)
    if any(c not in gb for c, _ in punct_list()):
        fail("GB18030 lacks a punctuation mark")
    for name in ("Comma", "Dot"):
        if [len(r) for r in rows[name]][1] == 0:
            fail("BIG5 has no %s" % name)

    w = []
    w.append("// Character classification tables. Generated by tools/gen/class_tables.py; do not edit.\n")
    w.append("//\n// Keys are sequence numbers: UTF-8 code point + 128; GB18030 and BIG5 256 + the index of the\n")
    w.append("// byte form, numbered with the codec tables\n")
    w.append("//   source/data/gb18030_tables.cpp SHA-256 %s\n" % gb_digest)
    w.append("//   source/data/big5_tables.cpp    SHA-256 %s\n" % big5_digest)
    w.append("// (their sources and licences are named in those files). The classes are the library's own.\n")
    w.append("// Command: python3 tools/gen/class_tables.py\n")
    counts = ", ".join("%s %s" % (n, "/".join(str(len(r)) for r in rows[n])) for n in rows)
    w.append("// Ranges (GB18030/BIG5/UTF-8): %s; GB18030 ideographs %d.\n" % (counts, len(gb_ideographs)))
    w.append('#include "class_tables.h"\n\nnamespace kit {\nnamespace {\n\n')

    def emit(name, rs, hexval):
        w.append("constexpr ClassRange k%s[] = {\n" % name)
        line = "   "
        for a, b, v in rs:
            item = " {%d, %d, 0x%X}," % (a, b, v) if hexval else " {%d, %d, %d}," % (a, b, v)
            if len(line) + len(item) > 108:
                w.append(line + "\n")
                line = "   "
            line += item
        if not rs:
            line += " {0, 0, 0},"
        w.append(line + "\n};\n\n")

    charsets = ["Gb", "Big5", "Utf8"]
    for name in rows:
        for cs, rs in zip(charsets, rows[name]):
            emit(cs + name, rs, name != "Punct")
    emit("GbIdeographs", gb_ideographs, False)
    w.append("constexpr ClassRange kIdeographCodes[] = {\n")
    for a, b in sorted(IDEOGRAPHS):
        w.append("    {0x%X, 0x%X, 0},\n" % (a, b))
    w.append("};\n\n")
    w.append("template <uint32_t N>\nconstexpr ClassTable table(const ClassRange (&rows)[N], bool empty = false) {\n")
    w.append("    return {rows, empty ? 0 : N};\n}\n\n}  // namespace\n\n")
    for name in rows:
        parts = []
        for cs, rs in zip(charsets, rows[name]):
            parts.append("table(k%s%s%s)" % (cs, name, ", true" if not rs else ""))
        w.append("const ClassTable k%sTables[3] = {%s};\n" % (name, ", ".join(parts)))
    w.append("const ClassTable kGbIdeographTable = table(kGbIdeographs);\n")
    w.append("const ClassTable kIdeographCodeTable = table(kIdeographCodes);\n\n")
    w.append("}  // namespace kit\n")
    out = "".join(w)
    with open(OUTPUT, "w", newline="\n") as f:
        f.write(out)
    print("class_tables.py: wrote %s (%s; GB18030 ideographs %d)" % (OUTPUT, counts, len(gb_ideographs)))


if __name__ == "__main__":
    main()
