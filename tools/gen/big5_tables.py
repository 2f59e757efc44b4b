#!/usr/bin/python3
"""Generates source/data/big5_tables.cpp: the BIG5 decoding array and encoding tables.

Inputs: three converters of ICU 72.1 (Debian libicu72 / libicu-dev), dumped by tools/gen/icu_dump.c:
  windows-950-2000     code page 950 with the user-defined areas in the Private Use Area,
                       0x80 -> U+0080, 0xFF -> U+F8F8
  ibm-5471_P100-2006   code page 950 with the Hong Kong supplementary characters (2001)
  ibm-1375_P100-2008   the Hong Kong supplementary characters with real plane-2 code points
Steps:
  1. decoding array: windows-950-2000, overlaid by every non-PUA decode of ibm-5471;
  2. single-byte specials 0x80 and 0xFF from windows-950-2000;
  3. plane-2 singles: positions that ibm-5471 decodes to the PUA and ibm-1375 to plane 2;
  4. encoding: the round-trip encodings of ibm-5471, then windows-950-2000, then every PUA code
     point of the decoding array, kept only when the decoding array gives the code point back;
     the two specials; then exactly the house list of many-to-one fallbacks (which win, so
     U+00C0..U+00C5 encode to 0x41 even where a two-byte form decodes to them);
  5. runs of >= 2 consecutive code points with consecutive code values -> ranges, else singles.

Run from the repository root:  /usr/bin/python3 tools/gen/big5_tables.py [--force]
(needs cc and pkg-config icu-uc; --force accepts other ICU data than the pinned one).
"""
import hashlib
import os
import subprocess
import sys

import genlib
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join("source", "data", "big5_tables.cpp")
PINNED_ICU = "72.1"
PINNED_DUMPS = {
    "windows-950-2000": "3235c719cc1460f7b4ece7d23236f706be0e387fc88288d9f0552401bb9fb8a0",
    "ibm-5471_P100-2006": "8caf8818474299685a8a8571aa819b716a8a3ee4e0a29a77fbb74a10d2531a99",
    "ibm-1375_P100-2008": "931a29028737be908a5f62fb84d15b17548e12613766db18ae0edd1f2255be00",
}
FALLBACKS = [(0x00A1, 0x21), (0x00A6, 0x7C), (0x00A9, 0x63), (0x00AA, 0x61), (0x00AE, 0x52),
             (0x00C0, 0x41), (0x00C1, 0x41), (0x00C2, 0x41), (0x00C3, 0x41), (0x00C4, 0x41),
             (0x00C5, 0x41), (0x00A2, 0xA246), (0x00A3, 0xA247), (0x00A5, 0xA244)]


def fail(message):
    sys.exit("big5_tables.py: " + message)


def is_pua(c):
    return 0xE000 <= c <= 0xF8FF


def index_of(lead, trail):
    assert 0x81 <= lead <= 0xFE and (0x40 <= trail <= 0x7E or 0x81 <= trail <= 0xFE)
    return (lead - 0x81) * 189 + trail - (0x40 if trail <= 0x7E else 0x42)


def value_of(form):
    """Code value of a byte form given as an integer (one byte or two bytes)."""
    if form < 0x100:
        return form
    return 256 + index_of(form >> 8, form & 0xFF)


def dump(tool, name, force):
    text = subprocess.run([tool, name], check=True, capture_output=True).stdout
    sha = hashlib.sha256(text).hexdigest()
    if PINNED_DUMPS[name] and sha != PINNED_DUMPS[name] and not force:
        fail("dump of %s has SHA-256 %s, pinned %s" % (name, sha, PINNED_DUMPS[name]))
    decode, encode = {}, {}
    for line in text.decode("ascii").splitlines():
        parts = line.split()
        if parts[0] == "d":
            decode[int(parts[1], 16)] = [int(p, 16) for p in parts[2:]]
        else:
            encode[int(parts[1], 16)] = int(parts[2], 16)
    return decode, encode, sha


def main():
    force = "--force" in sys.argv[1:]
    icu = subprocess.run(["pkg-config", "--modversion", "icu-uc"], check=True, capture_output=True,
                         text=True).stdout.strip()
    if icu != PINNED_ICU and not force:
        fail("ICU %s, pinned %s" % (icu, PINNED_ICU))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "icu-uc"], check=True,
                           capture_output=True, text=True).stdout.split()
    with tempfile.TemporaryDirectory() as scratch:
        tool = os.path.join(scratch, "icu_dump")
        subprocess.run(["cc", "-O2", "-o", tool, os.path.join(HERE, "icu_dump.c")] + flags, check=True)
        d950, e950, sha950 = dump(tool, "windows-950-2000", force)
        d5471, e5471, sha5471 = dump(tool, "ibm-5471_P100-2006", force)
        d1375, _, sha1375 = dump(tool, "ibm-1375_P100-2008", force)

    # 1. decoding array
    array = [0] * 23814
    for form, cps in d950.items():
        if form >= 0x100:
            assert len(cps) == 1
            array[value_of(form) - 256] = cps[0]
    hkscs = 0
    for form, cps in d5471.items():
        if form >= 0x100 and len(cps) == 1 and not is_pua(cps[0]):
            i = value_of(form) - 256
            if array[i] != cps[0]:
                if is_pua(array[i]):
                    hkscs += 1
                array[i] = cps[0]
    mapped = sum(1 for c in array if c)
    pua = sum(1 for c in array if is_pua(c))
    assert mapped == 19720 and pua == 3126 and mapped - pua == 16594, (mapped, pua)
    assert all(c < 0xFFFF for c in array)  # 0xFFFF marks bad trail bytes in the pair table

    # 2. single-byte specials
    specials = [(b, d950[b][0]) for b in (0x80, 0xFF)]
    assert specials == [(0x80, 0x0080), (0xFF, 0xF8F8)], specials

    # 3. plane-2 singles
    plane2 = []
    for form, cps in d5471.items():
        if form >= 0x100 and len(cps) == 1 and is_pua(cps[0]):
            other = d1375.get(form)
            if other and len(other) == 1 and 0x20000 <= other[0] <= 0x2FFFF:
                plane2.append((other[0] - 0x20000, value_of(form)))
    plane2.sort()
    assert len(plane2) == 1651, len(plane2)
    assert len(set(c for c, _ in plane2)) == len(plane2)

    # 4. encoding side (BMP code points from U+0080)
    encode = {}
    for table in (e5471, e950):
        for c, form in sorted(table.items()):
            if c > 0xFFFF or c in encode:
                continue
            v = value_of(form)
            if v >= 256 and array[v - 256] == c:
                encode[c] = v
    for i, c in enumerate(array):
        if is_pua(c) and c not in encode:
            encode[c] = i + 256
    for b, c in specials:
        encode[c] = b
    for c, form in FALLBACKS:
        encode[c] = value_of(form)
    dropped = [c for c in (0x2593,) if c in encode]
    assert not dropped, dropped
    duplicates = [i for i, c in enumerate(array) if c and encode.get(c) != i + 256]
    singles_list = sorted(encode.items())

    ranges, singles = [], []
    start = 0
    while start < len(singles_list):
        end = start + 1
        while (end < len(singles_list) and singles_list[end][0] == singles_list[end - 1][0] + 1
               and singles_list[end][1] == singles_list[end - 1][1] + 1):
            end += 1
        if end - start >= 2:
            ranges.append((singles_list[start][0], singles_list[start][1], end - start))
        else:
            singles.append(singles_list[start])
        start = end

    assert len(singles_list) == 19724 and len(ranges) == 1037 and len(singles) == 15421, (
        len(singles_list), len(ranges), len(singles))
    assert [dup_form(i) for i in duplicates] == [0x8857, 0x8859, 0xA2A4, 0xA2A5, 0xA2A6, 0xA2A7, 0xA2CC,
                                                  0xA2CE, 0xF9FA, 0xF9FB, 0xF9FC, 0xF9FD]

    # 6. check rows
    def enc(c):
        return encode.get(c, 0)
    assert array[value_of(0x8140) - 256] == 0xEEB8 and array[value_of(0xFA40) - 256] == 0xE000
    assert enc(0x00A1) == 0x21 and enc(0x00A2) == value_of(0xA246)
    assert array[value_of(0x92C2) - 256] == 0xE5E5 and enc(0xE5E5) == value_of(0x92C2)
    assert enc(0x25A1) == value_of(0xA1BC) and enc(0x3000) == value_of(0xA140)
    assert enc(0x0E01) == 0 and enc(0x5341) == value_of(0xA451) and enc(0x5345) == value_of(0xA4CA)
    for c, form in ((0x2550, 0xF9F9), (0x255E, 0xF9E9), (0x2561, 0xF9EB), (0x256A, 0xF9EA)):
        assert enc(c) == value_of(form), hex(c)
    assert array[value_of(0xF9FE) - 256] == 0xFFED

    canon = "".join("d %05d %04X\n" % (i, c) for i, c in enumerate(array))
    canon += "".join("e %04X %05d\n" % m for m in singles_list)
    canon += "".join("p %04X %05d\n" % m for m in plane2)
    mapping_sha = hashlib.sha256(canon.encode("ascii")).hexdigest()
    libdata = "/usr/lib/x86_64-linux-gnu/libicudata.so.72.1"
    lib_sha = ""
    if os.path.exists(libdata):
        with open(libdata, "rb") as f:
            lib_sha = hashlib.sha256(f.read()).hexdigest()

    out = []
    out.append("// BIG5 mapping tables of the charset codecs. Generated by tools/gen/big5_tables.py;")
    out.append("// do not edit.")
    out.append("//")
    out.append("// Source: ICU %s converter data (Debian package libicu72, file" % icu)
    out.append("// usr/lib/x86_64-linux-gnu/libicudata.so.72.1, SHA-256")
    out.append("// %s)," % lib_sha)
    out.append("// dumped by tools/gen/icu_dump.c; dump SHA-256:")
    out.append("//   windows-950-2000   %s" % sha950)
    out.append("//   ibm-5471_P100-2006 %s" % sha5471)
    out.append("//   ibm-1375_P100-2008 %s" % sha1375)
    out.append("// Mapping SHA-256 %s." % mapping_sha)
    out.append("// Licence: Unicode License (ICU data), Copyright (C) 1991-2022 Unicode, Inc.")
    out.append("// (see THIRD-PARTY-NOTICES).")
    out.append("// Command: /usr/bin/python3 tools/gen/big5_tables.py")
    out.append("// Counts: %d decoding positions mapped (%d Private Use Area), %d encoded BMP code points" %
               (mapped, pua, len(singles_list)))
    out.append("// in %d ranges and %d singles, %d plane-2 singles, %d decodable positions that no code" %
               (len(ranges), len(singles), len(plane2), len(duplicates)))
    out.append("// point encodes to. Many-to-one fallbacks: U+00A1 U+00A6 U+00A9 U+00AA U+00AE")
    out.append("// U+00C0..U+00C5 (to single bytes) and U+00A2 U+00A3 U+00A5; the letters U+00C0..U+00C5")
    out.append("// therefore do not survive an encode-decode round trip, though their two-byte forms decode.")
    out.append("#include \"charset_tables.h\"")
    out.append("")
    out.append("namespace kit::data {")
    out.append("")
    out.append("constexpr uint32_t kBig5RangeCount = %d;" % len(ranges))
    out.append("constexpr uint32_t kBig5SingleCount = %d;" % len(singles))
    out.append("constexpr uint32_t kBig5Plane2Count = %d;" % len(plane2))
    out.append("constexpr uint32_t kBig5ByteSpecialCount = %d;" % len(specials))
    out.append("")
    out.append("constexpr CodeRange kBig5Ranges[%d] = {" % len(ranges))
    out.extend(genlib.wrap(["{0x%04X, %d, %d}" % r for r in ranges]))
    out.append("};")
    out.append("")
    out.append("constexpr CodeSingle kBig5Singles[%d + 1] = {" % len(singles))
    out.extend(genlib.wrap(["{0x%04X, %d}" % s for s in singles] + ["{0, 0}"]))
    out.append("};")
    out.append("")
    out.append("constexpr CodeSingle kBig5Plane2[%d + 1] = {" % len(plane2))
    out.extend(genlib.wrap(["{0x%04X, %d}" % s for s in plane2] + ["{0, 0}"]))
    out.append("};")
    out.append("")
    out.append("constexpr uint16_t kBig5Decode[kBig5IndexCount] = {")
    out.extend(genlib.wrap(["0x%04X" % c if c else "0" for c in array]))
    out.append("};")
    out.append("")
    out.append("constexpr CodeSingle kBig5ByteSpecials[%d] = {" % len(specials))
    out.extend(genlib.wrap(["{0x%02X, 0x%04X}" % s for s in specials]))
    out.append("};")
    out.append("")
    out.append("constexpr Big5Direct kBig5Direct = build_big5_direct(kBig5Ranges, kBig5Singles);")
    out.append("constexpr Big5Pairs kBig5Pairs = build_big5_pairs(kBig5Decode);")
    out.append("constexpr Big5Exact kBig5Exact = build_big5_exact(kBig5Direct, kBig5Pairs);")
    out.append("")
    out.append("}  // namespace kit::data")
    text = "\n".join(out) + "\n"
    genlib.write_output(OUTPUT, text)
    print("big5: %d mapped positions (%d PUA, %d PUA positions given characters by ibm-5471), %d zero"
          % (mapped, pua, hkscs, 23814 - mapped))
    print("big5: %d encoded BMP code points, %d ranges, %d singles, %d plane-2, %d duplicates"
          % (len(singles_list), len(ranges), len(singles), len(plane2), len(duplicates)))
    print("big5: duplicates %s" % " ".join("%04X" % dup_form(i) for i in duplicates))
    print("big5: mapping SHA-256 %s" % mapping_sha)
    genlib.report_written(OUTPUT, text)


def dup_form(i):
    lead, t = 0x81 + i // 189, i % 189
    return lead * 256 + (0x40 + t if t < 63 else 0x42 + t)


if __name__ == "__main__":
    main()
